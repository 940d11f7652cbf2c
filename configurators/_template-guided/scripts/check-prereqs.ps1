# Reports the machine's state for the session's context.
"- PowerShell: $($PSVersionTable.PSVersion)"
"- Sistema: $([System.Environment]::OSVersion.VersionString)"
