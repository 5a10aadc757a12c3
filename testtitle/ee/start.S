# Host start-up range: the executable's entry and the ends of a run that the host run reports.
# _start sets up the stack, runs the title's code and leaves through the Exit system call with
# GcMain's answer. The St* functions are alternative entries (the tests patch the ELF entry) for
# the other ends: an exit code the process does not take over, a trap, a loop that never ends,
# and a load outside guest memory.
        .set    noreorder
        .set    noat
        .section .title.start, "ax", @progbits

        .macro FUNCTION name, offset
        .org    \offset
        .globl  \name
        .type   \name, @function
\name:
        .endm
        .macro END name
        .size   \name, . - \name
        .endm

FUNCTION _start, 0x00
        lui     $sp, 0x0200
        addiu   $sp, $sp, -16
        jal     GcMain
        nop
        move    $a0, $v0
        li      $v1, 4
        syscall
1:      b       1b
        nop
END _start

FUNCTION StExitFive, 0x40
        li      $a0, 5
        li      $v1, 4
        syscall
1:      b       1b
        nop
END StExitFive

FUNCTION StTrap, 0x80
        teq     $zero, $zero
        jr      $ra
        nop
END StTrap

FUNCTION StSpin, 0xC0
1:      b       1b
        nop
END StSpin

FUNCTION StFault, 0x100
        lui     $t0, 0x0A00
        lw      $v0, 0($t0)
        jr      $ra
        nop
END StFault
