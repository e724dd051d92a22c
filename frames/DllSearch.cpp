// The DLL search of the Windows programs: restricted at start, and followed through a module's
// imports to name the DLL that is missing (Windows itself only says "module not found").
#include "frames/DllSearch.h"

#include "frames/ImageIo.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstring>
#endif

#ifdef Q_OS_WIN
namespace {

// The DLL names a PE file imports, read from its import table; empty when it is no PE file.
QStringList ImportedDlls(const QString& strPath) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray image = file.readAll();
    const auto read = [&image](qint64 nOffset, auto* pValue) {
        if (nOffset < 0 || nOffset + qint64(sizeof(*pValue)) > image.size()) return false;
        std::memcpy(pValue, image.constData() + nOffset, sizeof(*pValue));
        return true;
    };
    IMAGE_DOS_HEADER dos{};
    DWORD dwSignature = 0;
    IMAGE_FILE_HEADER header{};
    if (!read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || !read(dos.e_lfanew, &dwSignature) ||
        dwSignature != IMAGE_NT_SIGNATURE || !read(dos.e_lfanew + 4, &header)) {
        return {};
    }
    const qint64 nOptional = dos.e_lfanew + 4 + qint64(sizeof(header));
    WORD wMagic = 0;
    if (!read(nOptional, &wMagic)) return {};
    IMAGE_DATA_DIRECTORY imports{};
    if (wMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 optional{};
        if (!read(nOptional, &optional)) return {};
        imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    } else {
        IMAGE_OPTIONAL_HEADER32 optional{};
        if (!read(nOptional, &optional)) return {};
        imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    }
    // Addresses in the table are relative to the loaded image: map them to the file by section.
    const qint64 nSections = nOptional + header.SizeOfOptionalHeader;
    const auto fileOffset = [&](DWORD dwRva) -> qint64 {
        for (WORD i = 0; i < header.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section{};
            if (!read(nSections + i * qint64(sizeof(section)), &section)) return -1;
            const DWORD dwSize = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (dwRva >= section.VirtualAddress && dwRva < section.VirtualAddress + dwSize)
                return qint64(dwRva) - section.VirtualAddress + section.PointerToRawData;
        }
        return -1;
    };
    QStringList names;
    qint64 nEntry = imports.VirtualAddress ? fileOffset(imports.VirtualAddress) : -1;
    for (IMAGE_IMPORT_DESCRIPTOR entry{}; nEntry >= 0 && read(nEntry, &entry) && entry.Name != 0;
         nEntry += sizeof(entry)) {
        const qint64 nName = fileOffset(entry.Name);
        if (nName < 0) break;
        const qint64 nEnd = image.indexOf('\0', nName);
        if (nEnd < 0) break;
        names << QString::fromLatin1(image.constData() + nName, int(nEnd - nName));
    }
    return names;
}

// Loaded already, or one the system provides (API sets included): in its system folder, as
// the restricted search finds it (not along PATH).
bool SystemHas(const QString& strDll) {
    if (GetModuleHandleW(reinterpret_cast<const wchar_t*>(strDll.utf16()))) return true;
    if (strDll.startsWith(QLatin1String("api-ms-"), Qt::CaseInsensitive) ||
        strDll.startsWith(QLatin1String("ext-ms-"), Qt::CaseInsensitive)) {
        return true;
    }
    wchar_t szSystem[MAX_PATH] = {};
    const UINT nLength = GetSystemDirectoryW(szSystem, MAX_PATH);
    return nLength > 0 &&
           QFileInfo::exists(
               QDir(QString::fromWCharArray(szSystem, int(nLength))).filePath(strDll));
}

QString ProgramDir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    wchar_t szPath[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(szPath)).absolutePath();
}

QString FindMissing(const QString& strPath, const QStringList& dirs, QSet<QString>& seen) {
    for (const QString& strDll : ImportedDlls(strPath)) {
        if (seen.contains(strDll.toLower())) continue;
        seen.insert(strDll.toLower());
        QString strFound;
        for (const QString& strDir : dirs) {
            const QString strCandidate = QDir(strDir).filePath(strDll);
            if (QFileInfo::exists(strCandidate)) {
                strFound = strCandidate;
                break;
            }
        }
        if (strFound.isEmpty()) {
            if (SystemHas(strDll)) continue;
            return QStringLiteral("%1 (需要它的是 %2)").arg(strDll, QFileInfo(strPath).fileName());
        }
        const QString strDeeper = FindMissing(strFound, dirs, seen);
        if (!strDeeper.isEmpty()) return strDeeper;
    }
    return QString();
}

}  // namespace
#endif

void RestrictDllSearch() {
#ifdef Q_OS_WIN
    // Windows 7 has it only with update KB2533623: looked up, not linked.
    using PFN_SET_DEFAULT = BOOL(WINAPI*)(DWORD);
    const auto pfnSetDefault = reinterpret_cast<PFN_SET_DEFAULT>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (!pfnSetDefault || !pfnSetDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
        // At least the current folder is out of the search then.
        SetDllDirectoryW(L"");
    }
#endif
}

QString MissingDll(const QString& strModule) {
#ifdef Q_OS_WIN
    QSet<QString> seen;
    const QStringList dirs{QFileInfo(strModule).absolutePath(), ProgramDir()};
    return FindMissing(strModule, dirs, seen);
#else
    Q_UNUSED(strModule);
    return QString();
#endif
}

void LoadImageModuleBeforeAnyPort() {
#ifdef Q_OS_WIN
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) ImageIo(nullptr);
#endif
}
