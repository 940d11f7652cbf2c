# Shared functions of guided sessions. Loading this file takes every KRM_CREDENTIAL_* variable out of
# the environment, so that no program started from here inherits a secret; read them with
# Get-KrmCredential.
Set-StrictMode -Version Latest

$script:KrmCredentials = @{}
foreach ($entry in @(Get-ChildItem Env: | Where-Object { $_.Name -like 'KRM_CREDENTIAL_*' })) {
    $script:KrmCredentials[$entry.Name.Substring('KRM_CREDENTIAL_'.Length)] = $entry.Value
    Remove-Item -LiteralPath ("Env:" + $entry.Name)
}

function Get-KrmCredential {
    param([Parameter(Mandatory)][string]$Key)
    $name = $Key.ToUpperInvariant()
    if ($script:KrmCredentials.ContainsKey($name)) { return $script:KrmCredentials[$name] }
    return $null
}

function Get-KrmSessionDir {
    if ($env:KRM_SESSION_DIR) { return $env:KRM_SESSION_DIR }
    $candidate = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
    if (Test-Path -LiteralPath (Join-Path $candidate 'session.json')) { return $candidate }
    throw 'No se encuentra la carpeta de la sesión (KRM_SESSION_DIR no está definida).'
}

function Write-KrmStep {
    param([Parameter(Mandatory)][string]$Text)
    Write-Host "==> $Text"
}
