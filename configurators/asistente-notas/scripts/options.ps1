# Answers the options of "model", and of "effort" for the model chosen (KRM_INPUT_MODEL).
param([Parameter(Mandatory)][string]$Key)
$models = [ordered]@{ 'rapido' = 'Modelo rápido'; 'preciso' = 'Modelo preciso' }
switch ($Key) {
    'model' {
        $options = foreach ($k in $models.Keys) { [ordered]@{ value = $k; label = $models[$k] } }
    }
    'effort' {
        $levels = if ($env:KRM_INPUT_MODEL -eq 'preciso') { @('bajo', 'medio', 'alto') } else { @('bajo') }
        $options = foreach ($l in $levels) { [ordered]@{ value = $l; label = "Razonamiento $l" } }
    }
    default { Write-Error "Entrada desconocida: $Key"; exit 1 }
}
ConvertTo-Json -InputObject @($options) -Compress
