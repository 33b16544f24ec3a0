/* Start-up of SIGCLK.COM: DOS loads it at CS:0100h with CS = DS = ES = SS. */

    .section .text.start, "ax"
    .code16
    .globl _start
_start:
    cld
    /* A 386 or better is needed. On an 8086 and a 286 bits 12 to 15 of FLAGS do not stay as
       set, which is tested with 16-bit code only. */
    pushf
    pop     %ax
    or      $0x7000, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    test    $0x7000, %ax
    jnz     have386
    mov     $noCpu, %dx
    mov     $0x09, %ah
    int     $0x21
    mov     $0x4C00, %ax
    int     $0x21
have386:
    .code16gcc
    /* The upper halves of the 32-bit registers are not defined at entry. */
    movzwl  %sp, %esp
    xorl    %ebp, %ebp
    movl    $__bss_start, %edi
    movl    $__bss_end, %ecx
    subl    %edi, %ecx
    xorl    %eax, %eax
    rep stosb
    calll   dosMain
    /* dosMain never returns. */
    movw    $0x4C00, %ax
    int     $0x21

    .section .rodata
noCpu:
    .ascii "SIGCLK needs a 386 or better.\r\n$"
