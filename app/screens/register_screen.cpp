#include "screens/register_screen.h"

namespace {
// Matched against the whole text, case-sensitive. The quotation mark in the
// first bracket is U+2019, not the ASCII apostrophe.
const QRegularExpression _emailPattern(
    QStringLiteral("^[a-zA-Z0-9.!#$%&\u2019*+/=?^_`{|}~-]+@[a-zA-Z0-9-]+(?:\\.[a-zA-Z0-9-]+)*$"));
} // namespace

std::optional<QString> RegisterScreenState::_validateEmail(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("Please enter an email address (请输入邮箱地址)");
    if (!_emailPattern.match(text).hasMatch())
        return QStringLiteral("Please enter a valid email address (请输入有效的邮箱地址)");
    return std::nullopt;
}

void RegisterScreenState::setEmail(const QString& email) {
    if (_emailController == email)
        return;
    _emailController = email;
    emit emailChanged();
    if (_emailError)
        setEmailError(_validateEmail(email));
}

void RegisterScreenState::setEmailError(std::optional<QString> error) {
    if (_emailError == error)
        return;
    _emailError = std::move(error);
    emit emailErrorChanged();
}

void RegisterScreenState::_showErrorDialog(const QString& message) {
    m_errorDialogText = message;
    emit errorDialogRequested();
}

void RegisterScreenState::_register() {
    setEmailError(_validateEmail(_emailController));
    if (_emailError) {
        _showErrorDialog(*_emailError);
        return;
    }
    if (_passwordController.isEmpty()) {
        _showErrorDialog(QStringLiteral("Please enter a password (请输入密码)"));
        return;
    }
    services().captcha().ask(
        screen(), guarded([this](bool passed) {
            if (!passed)
                return;
            setIsLoading(true);
            api().registerUser(
                _emailController, _passwordController,
                guarded([this](const Result<HttpResponse>& result) {
                    setIsLoading(false);
                    if (!result.ok()) {
                        snackBars().show("Register Failed (注册失败): " + result.error().text());
                    } else if (result.value().statusCode == 201) {
                        // Last: replacing the screen ends this state.
                        navigator().replaceScreenNamed(screen(), QStringLiteral("/login"));
                    }
                }));
        }));
}
