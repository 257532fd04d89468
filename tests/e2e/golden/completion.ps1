# PowerShell completion for kelvast; load with:
# kelvast completion powershell | Out-String | Invoke-Expression
Register-ArgumentCompleter -Native -CommandName 'kelvast', 'kelvast.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $elements = $commandAst.CommandElements
    $before = @()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        if ($elements[$i].Extent.EndOffset -lt $cursorPosition) {
            $before += $elements[$i].ToString()
        }
    }
    if ($before.Count -gt 0 -and @('--file', '--assert-file', '--var-file', '--secret-file', '--report-junit', '--report-html', '--har') -contains $before[-1]) {
        return  # file names: PowerShell's own completion
    }
    # The count comes first: an empty word would not reach the program.
    $candidates = & $elements[0].ToString() __complete $before.Count @before $wordToComplete 2>$null
    foreach ($candidate in $candidates) {
        $text = $candidate
        if ($text -match '[\s''"`$;,(){}|&<>@#]') {
            $text = "'" + ($text -replace "'", "''") + "'"
        }
        [System.Management.Automation.CompletionResult]::new(
            $text, $candidate, 'ParameterValue', $candidate)
    }
}
