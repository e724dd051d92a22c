// pixlane-cli presets: the boards' wire lines by name, and the grammar of a line.
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/WireFormat.h"

// Builds the whole preset list and the line grammar as one text and hands it to the console in a
// single result. It opens no port and has no way to fail.
int RunPresets(const CCliOptions&, CCliConsole& console) {
    constexpr int kNameColumn = 20;
    QString strText = QStringLiteral(
        "预设: capture 或 decode 的 --preset NAME; 右边的格式行也可以改过后交给 --wire。\n\n");
    for (const CWirePreset& preset : WirePresets()) {
        // Two spaces and a name padded to 20 columns put the wire line at column 22, where the
        // boards below it start too.
        strText += QStringLiteral("  %1%2\n%3%4\n")
                       .arg(QString::fromUtf8(preset.m_pszName).leftJustified(kNameColumn))
                       .arg(QString::fromUtf8(preset.m_pszLine))
                       .arg(QString(kNameColumn + 2, QLatin1Char(' ')))
                       .arg(QString::fromUtf8(preset.m_pszBoards));
    }
    strText += QStringLiteral("\n格式行:\n");
    for (const QString& strLine : WireGrammarText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        strText += QStringLiteral("  ") + strLine + QLatin1Char('\n');
    }
    console.Result(strText.chopped(1));
    return kExitOk;
}
