# Reports what the session needs to know about this machine.
. (Join-Path $env:KRM_SESSION_ASSETS 'lib/Common.ps1')
"- PowerShell: $($PSVersionTable.PSVersion)"
"- Git: $(if (Get-Command git -ErrorAction SilentlyContinue) { (git --version) } else { 'no instalado' })"
