# Copies the report and its attachments into a new folder of the inbox.
param([Parameter(Mandatory)][string]$Report, [string[]]$Attachments = @())
$sessionDir = $env:KRM_SESSION_DIR
if (-not $sessionDir) { $sessionDir = Split-Path -Parent (Split-Path -Parent $PSScriptRoot) }
$sessionFile = Join-Path $sessionDir 'session.json'
if (-not (Test-Path -LiteralPath $sessionFile)) { Write-Error 'No se encuentra session.json de la sesión.'; exit 1 }
$inbox = (Get-Content -LiteralPath $sessionFile -Raw | ConvertFrom-Json).inputs.inbox
if (-not (Test-Path -LiteralPath $inbox -PathType Container)) { Write-Error "No existe la bandeja: $inbox"; exit 1 }
$target = Join-Path $inbox ("informe-" + (Get-Date -Format 'yyyyMMdd-HHmmss'))
New-Item -ItemType Directory -Path $target | Out-Null
Copy-Item -LiteralPath $Report -Destination (Join-Path $target 'informe.md')
foreach ($file in $Attachments) { Copy-Item -LiteralPath $file -Destination $target }
Write-Host "Paquete escrito en $target"
