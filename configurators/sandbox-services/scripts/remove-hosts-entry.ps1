# Undoes add-hosts-entry.ps1 for sandbox.local.
$hosts = Join-Path $env:SystemRoot 'System32\drivers\etc\hosts'
$kept = Get-Content -LiteralPath $hosts | Where-Object { $_ -notmatch '\ssandbox\.local$' }
Set-Content -LiteralPath $hosts -Value $kept
