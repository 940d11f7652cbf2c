# Undoes start-database.ps1: removes the sandbox's database containers.
foreach ($name in @(docker ps -a --format '{{.Names}}' 2>$null)) {
    if ($name -like 'sandbox-db-*') { docker rm -f $name | Out-Null }
}
