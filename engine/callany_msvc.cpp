// kv_call_any for the Microsoft compiler (x86 inline assembly); the GNU build
// assembles callany.S. Same contract: the stack pointer is restored after the
// call whatever convention the callee uses.
#if defined(_MSC_VER) && defined(_M_IX86)
#include "engine/devlib.h"

extern "C" int __cdecl kv_call_any(FARPROC fn, const DWORD* args, unsigned count)
{
    int result;
    __asm {
        mov  esi, args
        mov  ecx, count
        mov  edi, esp
    next:
        test ecx, ecx
        jz   call_it
        dec  ecx
        push dword ptr [esi + ecx * 4]
        jmp  next
    call_it:
        call fn
        mov  esp, edi
        mov  result, eax
    }
    return result;
}
#endif
