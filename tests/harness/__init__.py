"""What the Python end-to-end suites share: the dialogue's texts and the
transcripts of whole runs (dialogue), the snapshot of a folder tree and its
comparison (tree), the shortcut reader (lnk) and the end of a process that
outlived its run (process)."""
