# Opens an image (a screenshot of the session) with the default viewer.
param([Parameter(Mandatory)][string]$Path)
if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) {
    Write-Error "No existe la imagen: $Path"
    exit 1
}
Start-Process -FilePath $Path
