import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The first screen of every run: a greeting, the product's six features, and
// the ways to log in, register or read the manual.
ScreenPage {
    id: screen

    objectName: "LandingPageScreen"

    // One feature card: icon, title and description.
    component FeatureCard: AppCard {
        id: card

        property string description
        property string iconName
        property string title

        objectName: "featureCard"
        elevation: 2
        radius: 8
        Accessible.role: Accessible.Grouping
        Accessible.name: title
        Accessible.description: description
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        // 155 high, taller only where a narrow window wraps its text into more lines than fit.
        Layout.preferredHeight: Math.max(155, content.implicitHeight + 2 * content.anchors.margins)
        Layout.fillHeight: true
        Layout.margins: Theme.cardMargin
        clip: true

        ColumnLayout {
            id: content

            objectName: "featureCardContent"
            anchors.fill: parent
            anchors.margins: 12
            spacing: 0

            MaterialIcon {
                name: card.iconName
                size: 36
                color: Theme.headline
                Layout.alignment: Qt.AlignHCenter
            }

            Text {
                text: card.title
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: Font.Bold
                color: Theme.textOnBackground
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                text: card.description
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.mutedText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 4
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }

    LandingPageScreenState {
        id: screenState
    }

    ServerDialog {
        id: serverDialog
    }

    SettingsDialog {
        id: settingsDialog
    }

    actions: [
        AppBarButton {
            objectName: "loginButton"
            iconName: "login"
            text: "Login (登录)"
            onClicked: Navigator.pushNamed("/login")
        },
        AppBarButton {
            objectName: "registerButton"
            iconName: "app_registration"
            text: "Register (注册)"
            onClicked: Navigator.pushNamed("/register")
        },
        AppBarButton {
            objectName: "serverButton"
            iconName: "dns"
            text: "Server (服务器)"
            onClicked: serverDialog.open()
        },
        AppBarButton {
            objectName: "settingsButton"
            iconName: "settings"
            text: "Settings (设置)"
            onClicked: settingsDialog.open()
        },
        AppBarButton {
            objectName: "documentButton"
            iconName: "description"
            text: "Document (使用说明)"
            onClicked: screenState.openUserManual()
        }
    ]

    // Greeting, line and the card box, spread evenly over the height.
    Column {
        id: column

        readonly property real gap: Math.max(0, (height - greeting.height - line.height - box.height) / 4)

        anchors.fill: parent
        anchors.margins: 24
        topPadding: gap
        spacing: gap

        Text {
            id: greeting

            width: column.width
            text: "欢迎使用 Quillora"
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineMedium.pixelSize
            font.weight: Font.Bold
            color: Theme.headline
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: line

            width: column.width
            text: "+++++ 统一界面 + 主流AI模型 + 一键并行生成 + AI生成内容修改 + AI生成内容内容保存 + AI生成内容搜索 +++++"
            horizontalAlignment: Text.AlignHCenter
            font: Theme.titleLarge
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // 60 % of the window's height, less in a window too low for that beside the texts
        // above (it would reach out of the window).
        ScrollView {
            id: box

            objectName: "featureBox"
            width: column.width
            height: Math.min(screen.height * 0.6, column.height - greeting.height - line.height)
            contentWidth: availableWidth
            clip: true

            // Two rows spread evenly over the box, at least 12 apart.
            Column {
                id: rows

                readonly property real freeSpace: Math.max(0, box.availableHeight - firstRow.height - secondRow.height - 12)

                width: box.availableWidth
                topPadding: freeSpace / 3
                bottomPadding: freeSpace / 3
                spacing: 12 + freeSpace / 3

                RowLayout {
                    id: firstRow

                    width: rows.width
                    spacing: 12

                    FeatureCard {
                        description: "支持深度求索DeepSeek、阿里巴巴千问、字节跳动豆包、智谱GLM等多个主流模型"
                        iconName: "hub"
                        title: "支持多种主流AI大模型调用"
                    }

                    FeatureCard {
                        description: "支持同时并行调用所有AI模型，快速对比生成结果"
                        iconName: "compare_arrows"
                        title: "支持一键多模型并行生成"
                    }

                    FeatureCard {
                        description: "支持保存AI模型生成的内容到云端，随时搜索随时查看以往AI生成内容历史记录"
                        iconName: "cloud_upload"
                        title: "支持云端数据存储和搜索"
                    }
                }

                RowLayout {
                    id: secondRow

                    width: rows.width
                    spacing: 12

                    FeatureCard {
                        description: "支持对所有AI模型生成的内容进行二次编辑和优化"
                        iconName: "edit"
                        title: "支持内容二次修改"
                    }

                    FeatureCard {
                        description: "支持单轮对话和多轮对话，满足不同场景需求"
                        iconName: "chat"
                        title: "支持灵活对话模式"
                    }

                    FeatureCard {
                        description: "精选业界领先的AI大模型，提供高质量的对话和生成服务"
                        iconName: "auto_awesome"
                        title: "优选高性能AI大模型"
                    }
                }
            }
        }
    }
}
