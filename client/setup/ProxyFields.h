#pragma once

#include <QLineEdit>

// The port a proxy of the kind (TProxyKind) usually listens on.
int DefaultProxyPort(int ProxyKind);

// A field for a proxy's host, user name or password, as long as the engine takes them.
QLineEdit* NewProxyTextEdit(QWidget* Parent, const QRect& Geometry);

// A field for a proxy port: digits only, at most five. A port that is no
// port is caught on Enter and when the field is left: the user is told, the
// field reads "1" and, when left, takes the focus back.
class TPortEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TPortEdit(QWidget* Parent = nullptr);

    // The port typed, or 0 when the field holds none from 1 to 65535.
    int Port() const;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    void Correct();
};
