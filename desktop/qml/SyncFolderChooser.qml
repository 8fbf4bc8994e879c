import QtQuick
import QtQuick.Dialogs

// The system's folder chooser for the sync folder.
FolderDialog {
    signal chosen(url folder)
    onAccepted: chosen(selectedFolder)
}
