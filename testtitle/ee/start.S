# Host start-up range: the executable's entry and the ends of a run that the host run reports.
# _start sets up the stack, runs the title's code, lets 120 vertical blanks pass (two seconds of
# guest time, so that the frame step runs) and leaves through the Exit system call with GcMain's
# answer. The St* functions are alternative entries (the tests patch the ELF entry) for the other
# ends: an exit code the process does not take over, a trap, a loop that never ends, a load
# outside guest memory, and frames that never end.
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
        move    $s0, $v0
        jal     StWaitBlanks
        li      $a0, 120
        move    $a0, $s0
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

# Waits for a0 vertical blanks the way a game does: an INTC handler on the start of the blank
# (cause 2) signals a semaphore on which this thread waits, so the guest sleeps between blanks.
FUNCTION StWaitBlanks, 0x140
        addiu   $sp, $sp, -48
        sw      $ra, 0($sp)
        sw      $s0, 4($sp)
        sw      $s1, 8($sp)
        move    $s1, $a0
        li      $t0, 1
        sw      $t0, 20($sp)            # the semaphore's max count
        sw      $zero, 24($sp)          # and its initial count
        addiu   $a0, $sp, 16
        li      $v1, 64                 # CreateSema
        syscall
        move    $s0, $v0
        li      $a0, 2
        lui     $a1, %hi(StBlankHandler)
        addiu   $a1, $a1, %lo(StBlankHandler)
        move    $a2, $zero
        move    $a3, $s0                # the handler's argument: the semaphore
        li      $v1, 16                 # AddIntcHandler
        syscall
        sw      $v0, 12($sp)
        li      $a0, 2
        li      $v1, 20                 # _EnableIntc
        syscall
2:      beq     $s1, $zero, 3f
        nop
        move    $a0, $s0
        li      $v1, 68                 # WaitSema
        syscall
        b       2b
        addiu   $s1, $s1, -1
3:      li      $a0, 2
        li      $v1, 21                 # _DisableIntc
        syscall
        li      $a0, 2
        lw      $a1, 12($sp)
        li      $v1, 17                 # RemoveIntcHandler
        syscall
        move    $a0, $s0
        li      $v1, 65                 # DeleteSema
        syscall
        lw      $ra, 0($sp)
        lw      $s0, 4($sp)
        lw      $s1, 8($sp)
        jr      $ra
        addiu   $sp, $sp, 48
END StWaitBlanks

# The INTC handler of StWaitBlanks: a1 is its argument, the semaphore.
FUNCTION StBlankHandler, 0x200
        move    $a0, $a1
        li      $v1, -67                # iSignalSema
        syscall
        jr      $ra
        nop
END StBlankHandler

# Frames for ever: blanks pass until the run is stopped from outside (--until-frame, --timeout).
FUNCTION StFrames, 0x240
        lui     $sp, 0x0200
        addiu   $sp, $sp, -16
        jal     StWaitBlanks
        li      $a0, -1
1:      b       1b
        nop
END StFrames
