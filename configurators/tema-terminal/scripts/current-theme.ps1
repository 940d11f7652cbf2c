# Prints the colour scheme of the terminal's default profile.
$settings = Join-Path $env:LOCALAPPDATA 'Packages\Microsoft.WindowsTerminal_8wekyb3d8bbwe\LocalState\settings.json'
if (-not (Test-Path -LiteralPath $settings)) { '- No hay configuración del terminal.'; return }
$json = Get-Content -LiteralPath $settings -Raw | ConvertFrom-Json
"- Esquema por defecto: $($json.profiles.defaults.colorScheme)"
