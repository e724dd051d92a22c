; The Windows installer of Pixlane: for the current user or for all users, Start-menu entries
; for the program, its command-line console and the uninstaller, and an entry in the system's
; programs list. Built by scripts/windows/build.sh with makensis, which defines VERSION, STAGE
; (the package folder), FILES and UNFILES (the lists it wrote of that folder), ICON and OUTFILE.
; Silent use: setup.exe /S [/CurrentUser | /AllUsers] [/D=folder]; uninstall.exe /S.
; A 64-bit installer: the program is 64-bit only, and so it runs where only 64-bit Windows
; programs run (Wine without its 32-bit part).
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pixlane"
!define MENU_DIR "$SMPROGRAMS\Pixlane"

; Per user without administrator rights; for all users when started with them, as chosen on
; the first page or by /AllUsers. The uninstaller finds the mode the installer used.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "Pixlane"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include x64.nsh

Name "Pixlane ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Pixlane ${VERSION}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\pixlane.exe"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Pixlane"
VIAddVersionKey /LANG=0 "FileDescription" "Pixlane Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "Pixlane"
VIAddVersionKey /LANG=0 "LegalCopyright" "Pixlane"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "Pixlane 需要 64 位的 Windows。"
        Abort
    ${EndIf}
    SetRegView 64
    !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
    SetRegView 64
    !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Pixlane"
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "${MENU_DIR}"
    CreateShortcut "${MENU_DIR}\Pixlane.lnk" "$INSTDIR\pixlane.exe"
    ; A console with pixlane-cli on its PATH.
    CreateShortcut "${MENU_DIR}\Pixlane 命令行.lnk" "$SYSDIR\cmd.exe" \
        '/K "$INSTDIR\pixlane-console.cmd"' "$INSTDIR\pixlane-cli.exe"
    CreateShortcut "${MENU_DIR}\卸载 Pixlane.lnk" "$INSTDIR\uninstall.exe" \
        "/$MultiUser.InstallMode"

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Pixlane"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Pixlane"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pixlane.exe"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "$MultiUser.InstallMode"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
        '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
        '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    ; Only what the installer put there: the folder may hold the user's own files too.
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    Delete "${MENU_DIR}\Pixlane.lnk"
    Delete "${MENU_DIR}\Pixlane 命令行.lnk"
    Delete "${MENU_DIR}\卸载 Pixlane.lnk"
    RMDir "${MENU_DIR}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
