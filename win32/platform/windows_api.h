// The Windows headers as the adapters include them. The ports name their calls as Win32
// does, and Windows defines most of those names as macros for its generic-text forms
// (GetMessage becomes GetMessageW); the macros are removed here so the port's names stay
// themselves. The adapters call the wide forms by their full names.
#pragma once

#include <windows.h>
// After windows.h: they rely on its types.
#include <shellapi.h>
#include <tlhelp32.h>

#undef CreateDialogIndirectParam
#undef CreateDirectory
#undef CreateFontIndirect
#undef CreateMutex
#undef CreateWindowEx
#undef DefDlgProc
#undef DefWindowProc
#undef DeleteFile
#undef DialogBoxIndirectParam
#undef DialogBoxParam
#undef DispatchMessage
#undef FindFirstFile
#undef FindNextFile
#undef FindWindow
#undef GetClassName
#undef GetFileAttributes
#undef GetMessage
#undef GetObject
#undef GetWindowLong
#undef GetWindowText
#undef IsDialogMessage
#undef LoadIcon
#undef LoadString
#undef MessageBox
#undef PeekMessage
#undef PostMessage
#undef Process32First
#undef Process32Next
#undef RegisterClass
#undef SendMessage
#undef SetWindowLong
#undef SetWindowText
#undef ShellExecuteEx
