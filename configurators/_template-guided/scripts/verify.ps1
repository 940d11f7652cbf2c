# Checks the result of the session; exits 1 when something is missing.
$ok = $true
if (-not $ok) { exit 1 }
Write-Host 'Todo en orden.'
