import QtQuick
import QtQuick.Controls
import Quillora

// The copy control an answer view puts at the top right corner of each code
// block it shows: copies the block's code.
ToolButton {
    property string code

    objectName: "codeCopyButton"
    padding: 2
    implicitWidth: 26
    implicitHeight: 26
    ToolTip.text: "Copy code (复制代码)"
    ToolTip.visible: hovered
    ToolTip.delay: 500
    Accessible.name: ToolTip.text
    onClicked: CopyAction.copyText(code)

    contentItem: MaterialIcon {
        name: "content_copy"
        size: 16
        color: Theme.hint
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
