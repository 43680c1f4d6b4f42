import QtQuick
import QtQuick.Controls
import Quillora

// The copy control an answer view puts at the top right corner of each code
// block it shows: copies the block's code.
IconButton {
    property string code

    objectName: "codeCopyButton"
    text: "Copy code (复制代码)"
    iconName: "content_copy"
    iconColor: Theme.hint
    iconSize: 16
    padding: 2
    implicitWidth: 26
    implicitHeight: 26
    onClicked: CopyAction.copyText(code)
}
