# Lists the note folders already in the user's documents.
$docs = [Environment]::GetFolderPath('MyDocuments')
$found = @(Get-ChildItem -LiteralPath $docs -Directory -Filter 'notas*' -ErrorAction SilentlyContinue)
if ($found.Count -eq 0) { '- Ninguna carpeta de notas.' } else { $found | ForEach-Object { "- $($_.FullName)" } }
