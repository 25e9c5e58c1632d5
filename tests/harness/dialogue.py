"""The installer's side of the dialogue: every text it prints, once, and the
transcripts of whole runs built from them.

Texts are str with "\\n" line ends, paths as the system under test writes
them; a suite encodes them as its system shows them (the native build's
bytes, or the Windows console's code page with "\\r\\n", see
windows_console_bytes)."""

APP_NAME = "ZORP2.2.exe"
ICON_NAME = "HI.ico"
SHORTCUT_NAME = "ZORP(v2.2).lnk"
SHORTCUT_DESCRIPTION = "Start ZORP(v2.2)"

FIRST_PROMPT = "Do you wish to install or uninstall ZORP2.2(Y->ins;N->uns)?\n"
INSTALL_BANNER = "You are installing ZORP2.2 by MELK\n"
UNINSTALL_BANNER = "You are uninstalling ZORP2.2 by MELK\n"
FOLDER_PROMPT = "Please input you installization path:(press y to start,press n to exit)\n"
INSTALL_HEADING = "You chosed to install ZORP2.2 at:"
UNINSTALL_HEADING = "You installed ZORP2.2 at:"
CHECK_AGAIN = '\nPlease check again.You can type in "exit" to stop the installization.\n'
NO_RECORD = "Can't open registry!\n"
UNREADABLE_RECORD = "Can't read registry!\n"
START_INSTALL = "Start to install!\n"
SHORTCUT_CREATED = "creating shortcut on desktop\n"
RECORD_SET = "Registry value setting succeeded!\n"
INSTALL_CLOSING = "the installization has finished,press any key to exit the installer.\n"
START_UNINSTALL = "Start to uninstall!\n"
RECORD_DELETED = "registry file deleted!\n"
RECORD_KEPT = "can't delete registry file!\n"
UNINSTALL_CLOSING = "ZORP2.2 has been removed from your computer!\n"
# At the folder prompt, for a folder that cannot be used; the prompt then waits again.
FOLDER_PATH_TOO_LONG = "The folder's path is too long, please choose another folder.\n"
FOLDER_NAME_UNUSABLE = "The folder's name can't be used here, please choose another folder.\n"


def installing(path):
    return "now installing " + path + "\n"


def cant_write(path):
    return "Can't write " + path + "!\n"


def cant_delete(path):
    return "Can't delete " + path + "!\n"


def confirmation(heading, shown):
    """The folder shown for confirmation, and the request to check it."""
    return heading + shown + CHECK_AGAIN


def install_progress(directory, failed=()):
    """From the start of an install to its closing message; `directory` ends
    in the separator; `failed` names the files that cannot be written."""
    text = START_INSTALL
    for name in (APP_NAME, ICON_NAME):
        text += installing(directory + name)
        if name in failed:
            text += cant_write(directory + name)
    return text + SHORTCUT_CREATED + RECORD_SET + INSTALL_CLOSING


def install_up_to_confirmation(shown):
    """An install as far as the confirmation of the folder `shown`."""
    return FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + confirmation(INSTALL_HEADING, shown)


def install_transcript(shown, directory, failed=()):
    """A whole install into the folder shown as `shown` (its path as the
    dialog gave it) and written to as `directory` (with the separator)."""
    return install_up_to_confirmation(shown) + install_progress(directory, failed)


def uninstall_progress(record_line=RECORD_DELETED, directory="", failed=()):
    """From the start of an uninstall to its closing message; `failed` names
    the files in `directory` that cannot be deleted, which keeps the record."""
    text = START_UNINSTALL + "".join(cant_delete(directory + name) for name in (APP_NAME, ICON_NAME) if name in failed)
    return text + (RECORD_KEPT if failed else record_line) + UNINSTALL_CLOSING


def recorded_uninstall_up_to_confirmation(directory):
    """An uninstall that found the record `directory`, as far as its confirmation."""
    return FIRST_PROMPT + UNINSTALL_BANNER + confirmation(UNINSTALL_HEADING, directory)


def recorded_uninstall_transcript(directory, record_line=RECORD_DELETED):
    return recorded_uninstall_up_to_confirmation(directory) + uninstall_progress(record_line)


def asked_uninstall_transcript(shown, why=NO_RECORD, record_line=RECORD_DELETED):
    """An uninstall without a usable record (`why`), the folder chosen in the dialog."""
    return (FIRST_PROMPT + UNINSTALL_BANNER + why + FOLDER_PROMPT + confirmation(UNINSTALL_HEADING, shown)
            + uninstall_progress(record_line))


def windows_console_bytes(text, encoding):
    """The bytes a text reaches standard output as on Windows: "\\r\\n" line
    ends, characters in the console's code page."""
    return text.replace("\n", "\r\n").encode(encoding)
