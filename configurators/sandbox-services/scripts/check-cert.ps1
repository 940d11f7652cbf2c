# Exits 0 when the certificate file can be read.
param([Parameter(Mandatory)][string]$Path)
if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { Write-Error "No existe el certificado: $Path"; exit 1 }
$null = Get-Content -LiteralPath $Path -AsByteStream -TotalCount 1
exit 0
