; The Windows installer of vavederezo: the program, its engine and data\ into Program Files, a
; commented data\settings.json that an update never replaces, a Start-menu entry and an
; uninstaller that leaves the shop's settings.json behind. Built by make-package, which passes:
;   VERSION (3.2.40.147), VERSION_TEXT (3.2.40+147), STAGE (the files to install), TEMPLATE (the
;   settings template), ICON, UNINSTALL_LIST (Delete lines for STAGE's data files), OUTFILE.
; A 64-bit installer for the 64-bit program (on 32-bit Windows it does not start at all).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "vavederezo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Where the WebView2 runtime's updater registers it: per machine (the 32-bit registry view on
; 64-bit Windows) or per user. Its value "pv" is the installed version.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION_TEXT}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\vavederezo.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Appends $R9 to install.log beside the program (read it after a silent install) and to the
; details shown on the progress page.
Function Log
  DetailPrint "$R9"
  FileOpen $R8 "$INSTDIR\install.log" a
  FileSeek $R8 0 END
  FileWrite $R8 "$R9$\r$\n"
  FileClose $R8
FunctionEnd

; Without the runtime the program starts but stays on its loading indicator: say so now, while
; someone is at the computer. A silent install only writes it to install.log.
Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $R9 "The WebView2 runtime is not installed: ${PRODUCT} needs it to show the shop's pages."
    Call Log
    MessageBox MB_ICONEXCLAMATION|MB_OK "${PRODUCT} shows the shop's pages with Microsoft's WebView2 runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the WebView2 Runtime (Evergreen) from Microsoft, then start ${PRODUCT}. Until then it shows only its loading indicator." /SD IDOK
  ${Else}
    StrCpy $R9 "WebView2 runtime $0 found."
    Call Log
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  StrCpy $R9 "Installing ${PRODUCT} ${VERSION_TEXT} into $INSTDIR"
  Call Log
  File "${STAGE}/vavederezo.exe"
  File "${STAGE}/vavederezo_engine.dll"
  SetOutPath "$INSTDIR\data"
  File /r "${STAGE}/data/*"
  ; The shop's settings stay as they are on an update.
  ${If} ${FileExists} "$INSTDIR\data\settings.json"
    StrCpy $R9 "Kept the existing data\settings.json"
  ${Else}
    File "/oname=settings.json" "${TEMPLATE}"
    StrCpy $R9 "Wrote data\settings.json (every setting commented out: the build's defaults)"
  ${EndIf}
  Call Log
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\vavederezo.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_TEXT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vavederezo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call CheckWebView2
SectionEnd

; Removes what the installer put there. data\settings.json is the shop's (front-end hosts,
; credentials) and stays, and so do the folders holding it.
Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\vavederezo.exe"
  Delete "$INSTDIR\vavederezo_engine.dll"
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  RMDir "$INSTDIR\data"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\data\settings.json"
    DetailPrint "Kept $INSTDIR\data\settings.json (the shop's settings)"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd
