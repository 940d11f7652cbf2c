# Prints the database servers found on this machine as JSON candidates for the inputs.
$candidates = @()
if (Get-Command docker -ErrorAction SilentlyContinue) {
    foreach ($name in @(docker ps --format '{{.Names}}' 2>$null)) {
        if ($name -like '*postgres*') {
            $candidates += [ordered]@{ label = "Contenedor $name"; values = [ordered]@{ dbHost = 'localhost' } }
        }
    }
}
ConvertTo-Json -InputObject @($candidates) -Depth 4 -Compress
