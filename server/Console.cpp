/*
 * Terminal helpers for the server: log lines written to standard error, endpoint text, quoting
 * that keeps client text safe inside the log, and reading a secret line from standard input with
 * echo turned off on a terminal.
 */
#include "Console.h"

#include <QByteArray>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

void Report(const QString& Line)
{
    // The stream is flushed at once so each line is out before the server goes on.
    const QByteArray text = Line.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

QString EndpointText(const QHostAddress& Address, quint16 Port)
{
    const QString host = Address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(Address.toString())
                             : Address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(Port);
}

QString Quoted(const QString& Text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : Text) {
        const QChar::Category category = c.category();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
            quoted += c;
        } else if (category == QChar::Other_Control || category == QChar::Other_Format ||
                   category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

std::optional<QString> ReadSecretLine(const QString& Prompt, int MaxBytes)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved = {};
    // TCSAFLUSH also throws away typed-ahead input before echo goes off. The prompt appears only
    // on a terminal.
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs(Prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }

    QByteArray line;
    bool complete = false;
    // Reading goes on to the line end even past the limit, so an overlong line is used up whole
    // and leaves nothing for the next read.
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\n') {
            complete = true;
            break;
        }
        if (line.size() <= MaxBytes) // one more tells a long line from a full one
            line.append(char(c));
    }

    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    // With MaxBytes 4, "abcd\r\n" keeps five bytes, loses the CR and passes, while "abcdef" keeps
    // five bytes and fails. A last line with no newline is still returned unless it is empty.
    if ((!complete && line.isEmpty()) || line.size() > MaxBytes)
        return std::nullopt;
    return QString::fromUtf8(line);
}
