# EE kernel range: guest threads, semaphores, sleeping and waking, priorities, an alarm, an INTC
# handler on timer 0's compare interrupt, and the ends of a run. Every step appends a word to the
# log at 0x00190100 (count at 0x00190000) through KnLog, so the tests can check the order.
# The translations in testtitle/kernel_functions.cpp use the same addresses (0x00110000 + offset).

#include "title.inc"

        CODE_SECTION kernel

        .macro  LOG value
        jal     KnLog
        li      $a0, \value
        .endm

# Appends a0 to the log.
FUNCTION KnLog, 0x000
        lui     $t0, 0x0019
        lw      $t1, 0($t0)
        sll     $t2, $t1, 2
        addu    $t2, $t2, $t0
        sw      $a0, 0x100($t2)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0($t0)
END KnLog

# Creates a thread (a0 entry, a1 priority, a3 stack of 0x1000 bytes) and starts it with
# argument a2; answers its id.
FUNCTION KnSpawn, 0x040
        lui     $t0, 0x0019
        sw      $a0, 0x24($t0)
        sw      $a3, 0x28($t0)
        li      $t1, 0x1000
        sw      $t1, 0x2C($t0)
        sw      $gp, 0x30($t0)
        sw      $a1, 0x34($t0)
        move    $t2, $a2
        addiu   $a0, $t0, 0x20
        SYS     32
        move    $a0, $v0
        move    $a1, $t2
        SYS     34
        jr      $ra
        move    $v0, $a0
END KnSpawn

# The demonstration as a run of its own; ends through Exit with code 42.
FUNCTION KnMain, 0x100
        jal     KnDemo
        nop
        li      $a0, 42
        SYS     4
1:      b       1b
        nop
END KnMain

# The game's GS setup entry (0x001102F8, the game range's address in this gap): a jump to the
# game range's stand-in.
FUNCTION GmGsSetupEntry, 0x2F8
        j       GmGsSetup
        nop
END GmGsSetupEntry

# Logs its argument and ends.
FUNCTION KnWorker, 0x300
        j       KnLog
        nop
END KnWorker

# Logs, sleeps until woken, logs again.
FUNCTION KnSleeper, 0x340
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        LOG     0x20
        SYS     50
        LOG     0x21
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END KnSleeper

# The alarm: logs its argument (a2) and signals the main thread's semaphore.
FUNCTION KnAlarmHandler, 0x380
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        jal     KnLog
        move    $a0, $a2
        lui     $t0, 0x0019
        lw      $a0, 4($t0)
        SYS     -67
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END KnAlarmHandler

# Timer 0's compare interrupt: logs, clears the equal flag, signals the semaphore.
FUNCTION KnTimerHandler, 0x3C0
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        LOG     0x99
        lui     $t0, 0x1000
        li      $t1, 0x5C2
        sw      $t1, 0x10($t0)
        lui     $t0, 0x0019
        lw      $a0, 4($t0)
        SYS     -67
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END KnTimerHandler

# Gives way to a thread that traps.
FUNCTION KnTrapMain, 0x440
        move    $a0, $zero
        li      $a1, 10
        SYS     41
        lui     $a0, 0x0011
        ori     $a0, $a0, 0x04C0
        li      $a1, 5
        move    $a2, $zero
        lui     $a3, 0x0019
        j       KnSpawn
        ori     $a3, $a3, 0x1000
END KnTrapMain

FUNCTION KnTrapper, 0x4C0
        teq     $zero, $zero
        jr      $ra
        nop
END KnTrapper

# Starts a less urgent worker and returns: the run ends when the worker has run too.
FUNCTION KnDormantMain, 0x500
        lui     $a0, 0x0011
        ori     $a0, $a0, 0x0300
        li      $a1, 5
        li      $a2, 5
        lui     $a3, 0x0019
        j       KnSpawn
        ori     $a3, $a3, 0x1000
END KnDormantMain

# Waits on a semaphore that nothing signals: the idle limit ends the run.
FUNCTION KnIdleMain, 0x540
        lui     $t0, 0x0019
        sw      $zero, 0x18($t0)
        addiu   $a0, $t0, 0x10
        SYS     64
        move    $a0, $v0
        SYS     68
        jr      $ra
        nop
END KnIdleMain

# Spins without calling the kernel: a budget-limited run ends at its first yield.
FUNCTION KnSpinMain, 0x580
1:      b       1b
        nop
END KnSpinMain

# The demonstration: main (priority 0) starts three workers, waits for an alarm and timer 0's
# compare interrupt, then lets a sleeper run by lowering its own priority and waking it. It
# leaves its priority at 2, the timer running and its handler in place.
FUNCTION KnDemo, 0x600
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lui     $t0, 0x0019
        li      $t1, 4
        sw      $t1, 0x14($t0)
        sw      $zero, 0x18($t0)
        addiu   $a0, $t0, 0x10
        SYS     64
        lui     $t0, 0x0019
        sw      $v0, 4($t0)
        move    $s0, $v0
        lui     $a0, 0x0011
        ori     $a0, $a0, 0x0300
        li      $a1, 5
        li      $a2, 1
        lui     $a3, 0x0019
        jal     KnSpawn
        ori     $a3, $a3, 0x1000
        lui     $a0, 0x0011
        ori     $a0, $a0, 0x0300
        li      $a1, 5
        li      $a2, 2
        lui     $a3, 0x0019
        jal     KnSpawn
        ori     $a3, $a3, 0x2000
        lui     $a0, 0x0011
        ori     $a0, $a0, 0x0300
        li      $a1, 3
        li      $a2, 3
        lui     $a3, 0x0019
        jal     KnSpawn
        ori     $a3, $a3, 0x3000
        LOG     0x10
        li      $a0, 9
        li      $a1, 0x001103C0
        move    $a2, $zero
        move    $a3, $zero
        SYS     16
        li      $a0, 9
        SYS     20
        lui     $t0, 0x1000
        li      $t1, 575
        sw      $t1, 0x20($t0)
        li      $t1, 0x1C2
        sw      $t1, 0x10($t0)
        li      $a0, 10
        li      $a1, 0x00110380
        li      $a2, 0x77
        SYS     252
        move    $a0, $s0
        SYS     68
        LOG     0x11
        move    $a0, $s0
        SYS     68
        LOG     0x12
        lui     $t0, 0x1000
        jal     KnLog
        lw      $a0, 0($t0)
        li      $a0, 9
        SYS     21
        lui     $a0, 0x0011
        ori     $a0, $a0, 0x0340
        li      $a1, 1
        move    $a2, $zero
        lui     $a3, 0x0019
        jal     KnSpawn
        ori     $a3, $a3, 0x4000
        move    $s0, $v0
        move    $a0, $zero
        li      $a1, 2
        SYS     41
        LOG     0x13
        move    $a0, $s0
        SYS     51
        LOG     0x14
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END KnDemo
