# Copies the sample data into data/seed of the api-service worktree when "Cargar datos de ejemplo" is
# on (-Enabled true); off, it copies nothing. Files already there are left as they are.
# remove-sample-data.ps1 undoes it.
param([Parameter(Mandatory)][string]$Enabled)
if ($Enabled -ne 'true') { Write-Host 'Datos de ejemplo desactivados: no se copia nada.'; exit 0 }
$worktree = ${env:KRM_TARGET_API-SERVICE}
if (-not $worktree) { Write-Error 'Falta el worktree de api-service.'; exit 1 }
$source = Join-Path (Join-Path $PSScriptRoot '..') 'fixtures/seed'
$data = Join-Path $worktree 'data'
$dest = Join-Path $data 'seed'
foreach ($dir in @($data, $dest)) {
    $item = Get-Item -LiteralPath $dir -Force -ErrorAction SilentlyContinue
    if ($item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)) {
        Write-Error "$dir es un enlace; no se copia nada a través de él."; exit 1
    }
}
New-Item -ItemType Directory -Force -Path $dest | Out-Null
foreach ($file in Get-ChildItem -LiteralPath $source -File) {
    $target = Join-Path $dest $file.Name
    if (Test-Path -LiteralPath $target) { Write-Host "data/seed/$($file.Name) ya existe; se deja como está."; continue }
    Copy-Item -LiteralPath $file.FullName -Destination $target
    Write-Host "data/seed/$($file.Name)"
}
