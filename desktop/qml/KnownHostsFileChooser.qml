import QtQuick
import QtQuick.Dialogs

// The system's file chooser for a known_hosts file to import.
FileDialog {
    signal chosen(string path)
    signal dismissed()
    fileMode: FileDialog.OpenFile
    onAccepted: chosen(selectedFile.toString())
    onRejected: dismissed()
}
