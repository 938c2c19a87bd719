// The entry of the programs linked for a fast start (velmar_link_for_fast_start). Before the
// C library applies the program's relocations, which write into up to a hundred pages of its
// data, one call asks the kernel to copy in all of its initialized writable pages at once: a
// fault for each page costs several microseconds on a virtual machine. The zero-filled pages
// after them are left to come when touched (the launcher keeps large buffers there that a
// start mostly does not reach). A kernel without that request refuses it, and the pages come
// one fault at a time as before.

    .text
    .globl velmar_fast_start
    .type velmar_fast_start, @function
velmar_fast_start:
    lea __init_array_start(%rip), %rdi   // the relocated data, from its first page
    and $-4096, %rdi
    lea _edata(%rip), %rsi
    sub %rdi, %rsi
    mov $23, %edx                        // MADV_POPULATE_WRITE
    mov $28, %eax                        // madvise
    syscall
    xor %edx, %edx                       // as the kernel starts a program: no function for exit
    jmp _start
    .size velmar_fast_start, . - velmar_fast_start

    .section .note.GNU-stack, "", @progbits
