# Adds "127.0.0.1 <Name>" to the hosts file once (needs administrator rights).
param([Parameter(Mandatory)][string]$Name)
$hosts = Join-Path $env:SystemRoot 'System32\drivers\etc\hosts'
$line = "127.0.0.1`t$Name"
if (-not (Select-String -LiteralPath $hosts -SimpleMatch $line -Quiet)) {
    Add-Content -LiteralPath $hosts -Value $line
}
