import QtQuick
import QtQuick.Dialogs

// The system's save chooser for a tab's recording: a new file's path.
FileDialog {
    signal chosen(string path)
    signal dismissed()
    fileMode: FileDialog.SaveFile
    onAccepted: chosen(selectedFile.toString())
    onRejected: dismissed()
}
