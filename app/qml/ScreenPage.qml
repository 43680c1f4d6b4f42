import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillora

// The frame every screen shares: the blue app bar with a back arrow whenever a
// screen lies below, the logo, an optional title, and the screen's actions at
// the right end (their icons only when the labels do not fit, as in a narrow
// window). Escape and Alt+Left go back where the arrow shows; the
// screen's first field (else the screen) has the keyboard focus when it comes
// to the top.
Page {
    id: page

    default property alias content: body.data
    property alias actions: actionRow.data
    // What gets the keyboard focus when the screen is shown.
    property Item firstField: null
    // The screen is the one on top (modal dialogs block its shortcuts anyway).
    readonly property bool onTop: StackView.status === StackView.Active
    // While set, leaving (going back, the logo) asks the screen first (leaveRequested, with the
    // way to leave) instead of leaving.
    property bool holdsChanges: false

    // The actions' labels do not fit beside the back arrow and the logo: icons only. Each
    // action counts with its label, shown or not, so that the answer does not flip back and forth.
    readonly property bool compactActions: {
        let needed = 0;
        for (let i = 0; i < actionRow.children.length; ++i) {
            const item = actionRow.children[i];
            if (item.visible)
                needed += (item.fullWidth !== undefined ? item.fullWidth : item.implicitWidth) + actionRow.spacing;
        }
        const taken = bar.anchors.leftMargin + bar.anchors.rightMargin + logo.implicitWidth + logo.Layout.leftMargin + 10 + (backButton.visible ? backButton.implicitWidth : 0);
        // (A page not yet sized keeps its labels: most windows have room for them.)
        return needed > 0 && page.width > 0 && taken + needed > page.width;
    }

    function applyCompactActions() {
        for (let i = 0; i < actionRow.children.length; ++i) {
            const item = actionRow.children[i];
            if (item.compact !== undefined)
                item.compact = compactActions;
        }
    }

    signal leaveRequested(var leave)

    function focusFirstField() {
        (firstField ? firstField : page).forceActiveFocus();
    }

    // Leaves the screen the way `how` does, once the screen agrees.
    function leave(how) {
        if (holdsChanges)
            leaveRequested(how);
        else
            how();
    }

    function goBack() {
        leave(() => Navigator.pop());
    }

    onCompactActionsChanged: applyCompactActions()
    Component.onCompleted: applyCompactActions()
    StackView.onActivated: focusFirstField()
    Accessible.role: Accessible.Pane
    Accessible.name: title

    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        enabled: page.onTop && backButton.visible
        onActivated: page.goBack()
    }

    background: Rectangle {
        color: Theme.background
    }

    header: ToolBar {
        Material.background: Theme.appBarBackground
        Material.foreground: Theme.appBarForeground
        Material.elevation: 0
        implicitHeight: Math.max(64, bar.implicitHeight + 8)

        RowLayout {
            id: bar

            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 0

            IconButton {
                id: backButton

                objectName: "backButton"
                visible: page.StackView.index > 0
                text: "Back (返回)"
                iconName: "arrow_back"
                iconColor: Theme.appBarForeground
                focusRingColor: Theme.appBarForeground
                onClicked: page.goBack()
            }

            LogoWidget {
                id: logo

                Layout.leftMargin: 8
                leave: how => page.leave(how)
            }

            Item {
                implicitWidth: 10
            }

            Text {
                visible: page.title !== ""
                text: page.title
                color: Theme.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.appBarTitleSize
                font.weight: Font.Bold
                elide: Text.ElideRight
                // Its full width when there is room; elided only when the actions need the space.
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 0
            }

            Item {
                Layout.fillWidth: true
            }

            RowLayout {
                id: actionRow

                spacing: 4
            }
        }
    }

    Item {
        id: body

        anchors.fill: parent
    }
}
