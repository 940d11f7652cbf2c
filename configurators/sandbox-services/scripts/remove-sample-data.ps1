# Undoes copy-sample-data.ps1: removes from data/seed of the api-service worktree the files that still
# hold the sample data, then data/seed and data when they are left empty. Links are never followed.
$worktree = ${env:KRM_TARGET_API-SERVICE}
if (-not $worktree) { exit 0 }
$source = Join-Path (Join-Path $PSScriptRoot '..') 'fixtures/seed'
$data = Join-Path $worktree 'data'
$dest = Join-Path $data 'seed'
function Test-RealFolder([string]$Path) {
    $item = Get-Item -LiteralPath $Path -Force -ErrorAction SilentlyContinue
    return $item -and $item.PSIsContainer -and -not ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)
}
if (-not ((Test-RealFolder $data) -and (Test-RealFolder $dest))) { exit 0 }
foreach ($file in Get-ChildItem -LiteralPath $source -File) {
    $target = Get-Item -LiteralPath (Join-Path $dest $file.Name) -Force -ErrorAction SilentlyContinue
    if (-not $target -or $target.PSIsContainer -or ($target.Attributes -band [IO.FileAttributes]::ReparsePoint)) { continue }
    if ((Get-FileHash -LiteralPath $target.FullName).Hash -eq (Get-FileHash -LiteralPath $file.FullName).Hash) {
        Remove-Item -LiteralPath $target.FullName
        Write-Host "borrado data/seed/$($file.Name)"
    }
}
foreach ($dir in @($dest, $data)) {
    if (-not (Get-ChildItem -LiteralPath $dir -Force | Select-Object -First 1)) { Remove-Item -LiteralPath $dir }
}
