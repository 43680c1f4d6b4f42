import QtQuick
import Quillora

// A number in a fixed count of cells, each as wide as the font's widest digit, right-aligned:
// tabular figures in any font, so that a counter that grows never moves what stands beside
// it. A text longer than the cells shows its last characters; shorten it before (12k).
Row {
    id: number

    property string text
    property int cells: 3
    property alias font: metrics.font
    property color color: Theme.textOnBackground
    readonly property real cellWidth: {
        let widest = 0;
        for (const digit of "0123456789")
            widest = Math.max(widest, metrics.advanceWidth(digit));
        return Math.ceil(widest);
    }

    Accessible.ignored: true

    FontMetrics {
        id: metrics
    }

    Repeater {
        model: number.cells

        Text {
            required property int index
            readonly property int at: number.text.length - number.cells + index

            width: number.cellWidth
            horizontalAlignment: Text.AlignHCenter
            text: at >= 0 ? number.text.charAt(at) : ""
            font: number.font
            color: number.color
            textFormat: Text.PlainText
        }
    }
}
