// The transcript's fragment for a chat line: a peer's name and text appear in
// it only as text. Read back as HTML, the fragment shows exactly the name and
// the text (spaces collapsed, as HTML does), and nothing of them becomes a
// link or a picture.
#include "FuzzSupport.h"
#include "chat/ChatLines.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

constexpr size_t MaxNameBytes = 300;

void CheckShownAsText(const QByteArray& Fragment, const QString& Shown)
{
    const QString html = QString::fromUtf8(Fragment);
    FUZZ_REQUIRE(QTextDocumentFragment::fromHtml(html).toPlainText().simplified() ==
                 Shown.simplified());

    QTextDocument document;
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            FUZZ_REQUIRE(!format.isAnchor());
            FUZZ_REQUIRE(!format.isImageFormat());
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    StartApplication<QGuiApplication>();
    FuzzedDataProvider input(Data, Size);
    const QString name = QString::fromStdString(input.ConsumeRandomLengthString(MaxNameBytes));
    const QString text = QString::fromStdString(input.ConsumeRemainingBytesAsString());
    const QString line = name + QStringLiteral(": ") + text;

    CheckShownAsText(TChatLines::PartyLine("other", name, text), line);
    CheckShownAsText(TChatLines::SystemLine(name, text), line);
    CheckShownAsText(TChatLines::OwnLine(name, text),
                     name.isEmpty() ? QStringLiteral("My: ") + text : line);
    return 0;
}
