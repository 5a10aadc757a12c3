# Guest execution core: calls, tail calls, register jumps, missing code, code copies, overrides,
# loops, traps and memory. Each function sits at a fixed offset; the hand-written translations in
# testtitle/guestcore_functions.cpp use the same addresses (0x00100000 + offset).

#include "title.inc"

        CODE_SECTION guestcore

# Runs the demonstrations in turn and answers the sum of their results (2 + 30 + 200 + 14 = 246).
FUNCTION GcMain, 0x000
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        move    $v0, $zero
        jal     GcCallTwice
        nop
        move    $s0, $v0
        jal     GcTailCaller
        li      $a0, 5
        addu    $s0, $s0, $v0
        jal     GcSwitch
        li      $a0, 1
        addu    $s0, $s0, $v0
        jal     GcCopySelf
        li      $a0, 7
        addu    $s0, $s0, $v0
        move    $v0, $s0
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END GcMain

# v0 += 2 through two calls of a leaf.
FUNCTION GcCallTwice, 0x080
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        jal     GcIncrement
        nop
        jal     GcIncrement
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GcCallTwice

FUNCTION GcIncrement, 0x0C0
        jr      $ra
        addiu   $v0, $v0, 1
END GcIncrement

# A tail call: v0 = (a0 + 10) * 2, returning straight to the caller.
FUNCTION GcTailCaller, 0x100
        j       GcDouble
        addiu   $a0, $a0, 10
END GcTailCaller

FUNCTION GcDouble, 0x140
        jr      $ra
        addu    $v0, $a0, $a0
END GcDouble

# A register jump through a table: cases 0-2 answer 100, 200, 300 inside the function; case 3
# jumps to GcIncrement, outside it, which makes it a tail call.
FUNCTION GcSwitch, 0x180
        sll     $t0, $a0, 2
        lui     $t1, %hi(GcSwitchTable)
        addu    $t1, $t1, $t0
        lw      $t1, %lo(GcSwitchTable)($t1)
        jr      $t1
        nop
GcSwitchCase0:
        jr      $ra
        li      $v0, 100
GcSwitchCase1:
        jr      $ra
        li      $v0, 200
GcSwitchCase2:
        jr      $ra
        li      $v0, 300
END GcSwitch

# Calls an address inside the executable's code that no function entry covers.
FUNCTION GcCallMissing, 0x1C0
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        jal     GcNotAnEntry
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GcCallMissing

# Copies GcDouble into RAM outside the executable's code and calls the copy: v0 = a0 * 2.
FUNCTION GcCopySelf, 0x200
        lui     $t0, %hi(GcDouble)
        addiu   $t0, $t0, %lo(GcDouble)
        lui     $t1, %hi(GcCopyBuffer)
        addiu   $t1, $t1, %lo(GcCopyBuffer)
        li      $t2, 2
GcCopyLoop:
        lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        addiu   $t2, $t2, -1
        bnez    $t2, GcCopyLoop
        addiu   $t1, $t1, 4
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t9, %hi(GcCopyBuffer)
        addiu   $t9, $t9, %lo(GcCopyBuffer)
        jalr    $t9
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GcCopySelf

# Replaced by a host override in the tests.
FUNCTION GcOverridden, 0x280
        jr      $ra
        li      $v0, 1
END GcOverridden

FUNCTION GcCallOverridden, 0x2C0
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        jal     GcOverridden
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GcCallOverridden

# v0 += a0 by a loop of a0 turns (a0 >= 1): one budget check per turn.
FUNCTION GcCountDown, 0x300
GcCountDownLoop:
        addiu   $a0, $a0, -1
        bnez    $a0, GcCountDownLoop
        addiu   $v0, $v0, 1
        jr      $ra
        nop
END GcCountDown

# v0 = a0 / a1; a zero divisor reaches the compiler's BREAK 7.
FUNCTION GcDivide, 0x340
        div     $zero, $a0, $a1
        bnez    $a1, 1f
        nop
        break   7
1:      mflo    $v0
        jr      $ra
        nop
END GcDivide

FUNCTION GcLoadWord, 0x380
        jr      $ra
        lw      $v0, 0($a0)
END GcLoadWord

FUNCTION GcStoreWord, 0x3C0
        jr      $ra
        sw      $a1, 0($a0)
END GcStoreWord

# The SDK's sceGsSyncPath, found by its name in the function table: the host answers it with 0.
# Run as written it answers 0x1000, which the start range folds into the exit code.
FUNCTION sceGsSyncPath, 0x400
        jr      $ra
        li      $v0, 0x1000
END sceGsSyncPath

# Three variants of one routine for the SDK-routine recogniser: B differs from A only where
# relocation changes code (jump targets, the immediates of LUI, ORI, ADDIU, loads and stores);
# C differs from A in one register field.
        .org    0x800
        .globl  GcNormA
GcNormA:
        lui     $t0, 0x1234
        ori     $t0, $t0, 0x5678
        addiu   $t1, $t0, 16
        lw      $t2, 4($t1)
        sw      $t2, 8($t1)
        ld      $t3, 16($t1)
        jal     GcIncrement
        addu    $v0, $t2, $t1
        j       GcDouble
        nop
        .size   GcNormA, . - GcNormA
        .org    0x840
        .globl  GcNormB
GcNormB:
        lui     $t0, 0x4321
        ori     $t0, $t0, 0x8765
        addiu   $t1, $t0, 32
        lw      $t2, 12($t1)
        sw      $t2, 24($t1)
        ld      $t3, 40($t1)
        jal     GcDouble
        addu    $v0, $t2, $t1
        j       GcIncrement
        nop
        .size   GcNormB, . - GcNormB
        .org    0x880
        .globl  GcNormC
GcNormC:
        lui     $t0, 0x1234
        ori     $t0, $t0, 0x5678
        addiu   $t1, $t0, 16
        lw      $t2, 4($t1)
        sw      $t2, 8($t1)
        ld      $t3, 16($t1)
        jal     GcIncrement
        addu    $v0, $t2, $t0
        j       GcDouble
        nop
        .size   GcNormC, . - GcNormC

# Code that no function entry covers (the target of GcCallMissing).
        .org    0xF00
        .globl  GcNotAnEntry
GcNotAnEntry:
        jr      $ra
        li      $v0, 0xF00

# Data.
        .org    0x1000
        .align  2
        .globl  GcSwitchTable
GcSwitchTable:
        .word   GcSwitchCase0, GcSwitchCase1, GcSwitchCase2, GcIncrement
        .size   GcSwitchTable, . - GcSwitchTable

        BSS_SECTION guestcore
        .globl  GcCopyBuffer
GcCopyBuffer:
        .space  64
        .size   GcCopyBuffer, . - GcCopyBuffer
