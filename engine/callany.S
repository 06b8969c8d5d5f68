/* int __cdecl kv_call_any(FARPROC fn, const DWORD* args, unsigned count)
 *
 * Calls fn with count 32-bit arguments pushed right to left and returns its
 * int result. The stack pointer is kept in a callee-saved register and put
 * back after the call, so a callee that pops its arguments (standard
 * convention) and one that leaves them (C convention) both work.
 * GNU assembler, i386; an MSVC build uses callany_msvc.cpp instead. */
    .text
    .globl  _kv_call_any
    .def    _kv_call_any; .scl 2; .type 32; .endef
_kv_call_any:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %esi
    pushl   %edi
    movl    12(%ebp), %esi          /* args */
    movl    16(%ebp), %ecx          /* count */
    movl    %esp, %edi              /* stack pointer to restore */
1:  testl   %ecx, %ecx
    jz      2f
    decl    %ecx
    pushl   (%esi,%ecx,4)
    jmp     1b
2:  call    *8(%ebp)
    movl    %edi, %esp
    popl    %edi
    popl    %esi
    popl    %ebp
    ret
