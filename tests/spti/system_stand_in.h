// Included ahead of the Windows layer's sources in spti_layer_test: the
// system calls through which the layer finds its drives and sends their
// commands go to the test's stand-ins, so that each answer of a drive and
// of the system can be made up.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

namespace spti_stand_in {

DWORD WINAPI GetLogicalDrives();
UINT WINAPI GetDriveTypeA(LPCSTR root);
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                          DWORD flags, HANDLE model);
BOOL WINAPI DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                            LPDWORD returned, LPOVERLAPPED overlapped);
BOOL WINAPI CloseHandle(HANDLE handle);

}  // namespace spti_stand_in

// The test program that defines the stand-ins names them as they are.
#ifndef SPTI_STAND_IN_DEFINITIONS
#define GetLogicalDrives spti_stand_in::GetLogicalDrives
#define GetDriveTypeA spti_stand_in::GetDriveTypeA
#define CreateFileA spti_stand_in::CreateFileA
#define DeviceIoControl spti_stand_in::DeviceIoControl
#define CloseHandle spti_stand_in::CloseHandle
#endif
