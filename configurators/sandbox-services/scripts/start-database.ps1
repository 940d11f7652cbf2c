# Starts the local database container of the sandbox; the password comes from the environment.
param([string]$Port = '5080', [string]$Profile = 'dev')
$password = $env:KRM_CREDENTIAL_DBPASSWORD
if (-not $password) { Write-Error 'Falta la contraseña de la base de datos.'; exit 1 }
docker run -d --name "sandbox-db-$Profile" -e "POSTGRES_PASSWORD=$password" -p 5432:5432 postgres:16 | Out-Null
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
Write-Host "Base de datos en marcha para la API en el puerto $Port."
