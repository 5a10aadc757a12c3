# IOP and SIF range: the EE side of the SIF link as a game drives it. SfDemo registers and
# enables a DMA-end handler for channel 5 (SIF0), sends the command that gives the IOP its receive
# buffer (0x001C0800), binds RPC server 0x51F0, calls its procedures 1 and 2 with request bytes,
# and waits on a semaphore that the handler signals for every packet that arrives. Procedure 2's
# server also sends the EE a command of its own. Every step appends a word to the log at
# 0x001C0100 (count at 0x001C0000) through SfLog.
# The translations in testtitle/sif_functions.cpp use the same addresses (0x00140000 + offset).
#
# Data at 0x001C0000: +0x04 semaphore id, +0x10 server record, +0x14 server receive buffer,
# +0x20 semaphore parameters, +0x200 transfer list, +0x300 receive-address command, +0x340 bind,
# +0x380 call, +0x400 request, +0x800 receive buffer, +0xA00 reply.

#include "title.inc"

        CODE_SECTION iop

# Appends a0 to the log.
FUNCTION SfLog, 0x000
        lui     $t0, 0x001C
        lw      $t1, 0($t0)
        sll     $t2, $t1, 2
        addu    $t2, $t2, $t0
        sw      $a0, 0x100($t2)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0($t0)
END SfLog

# SifSetDma of a1 transfers listed at a0, then a2 (at least 1) waits for the handler's signal.
FUNCTION SfTransact, 0x040
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        move    $s0, $a2
        SYS     119
1:      lui     $t0, 0x001C
        lw      $a0, 4($t0)
        SYS     68
        addiu   $s0, $s0, -1
        bgtz    $s0, 1b
        nop
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END SfTransact

# The DMA-end handler of channel 5: logs the id of the packet in the receive buffer; for an RPC
# end also the ended command and the server record, and keeps the record and the server's
# receive buffer; then word 4 (the echoed tag, or a command's first word); signals the semaphore.
FUNCTION SfSifHandler, 0x0C0
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lui     $s0, 0x001C
        jal     SfLog
        lw      $a0, 0x808($s0)
        lw      $t1, 0x808($s0)
        lui     $t2, 0x8000
        ori     $t2, $t2, 8
        bne     $t1, $t2, 2f
        nop
        lw      $t1, 0x824($s0)
        sw      $t1, 0x10($s0)
        lw      $t1, 0x828($s0)
        sw      $t1, 0x14($s0)
        jal     SfLog
        lw      $a0, 0x820($s0)
        jal     SfLog
        lw      $a0, 0x824($s0)
2:      jal     SfLog
        lw      $a0, 0x810($s0)
        lw      $a0, 4($s0)
        SYS     -67
        move    $v0, $zero
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END SfSifHandler

# Words 0-3 of a SIF command packet at a0: size a1, 0, command id a2, 0.
FUNCTION SfHeader, 0x140
        sw      $a1, 0($a0)
        sw      $zero, 4($a0)
        sw      $a2, 8($a0)
        jr      $ra
        sw      $zero, 12($a0)
END SfHeader

# One SIF DMA transfer descriptor at a0: source a1, IOP destination a2, size a3, attributes 0.
FUNCTION SfDescriptor, 0x180
        sw      $a1, 0($a0)
        sw      $a2, 4($a0)
        sw      $a3, 8($a0)
        jr      $ra
        sw      $zero, 12($a0)
END SfDescriptor

# The demonstration as a run of its own; ends through Exit with code 0x51.
FUNCTION SfMain, 0x200
        jal     SfDemo
        nop
        li      $a0, 0x51
        SYS     4
1:      b       1b
        nop
END SfMain

# The demonstration.
FUNCTION SfDemo, 0x400
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lui     $s0, 0x001C
        li      $t1, 4
        sw      $t1, 0x24($s0)
        sw      $zero, 0x28($s0)
        addiu   $a0, $s0, 0x20
        SYS     64
        sw      $v0, 4($s0)
        li      $a0, 5
        lui     $a1, 0x0014
        ori     $a1, $a1, 0x00C0
        move    $a2, $zero
        move    $a3, $zero
        SYS     18
        li      $a0, 5
        SYS     22
        # The receive address, 20 bytes at +0x300; no answer comes.
        ori     $a0, $s0, 0x0300
        li      $a1, 20
        jal     SfHeader
        lui     $a2, 0x8000
        ori     $t1, $s0, 0x0800
        sw      $t1, 0x310($s0)
        ori     $a0, $s0, 0x0200
        ori     $a1, $s0, 0x0300
        move    $a2, $zero
        jal     SfDescriptor
        li      $a3, 20
        ori     $a0, $s0, 0x0200
        li      $a1, 1
        SYS     119
        # Bind server 0x51F0, tag 0xB1: 36 bytes at +0x340, one answer.
        ori     $a0, $s0, 0x0340
        li      $a1, 36
        lui     $a2, 0x8000
        jal     SfHeader
        ori     $a2, $a2, 9
        li      $t1, 0xB1
        sw      $t1, 0x350($s0)
        sw      $zero, 0x354($s0)
        sw      $zero, 0x358($s0)
        sw      $zero, 0x35C($s0)
        li      $t1, 0x51F0
        sw      $t1, 0x360($s0)
        ori     $a0, $s0, 0x0200
        ori     $a1, $s0, 0x0340
        move    $a2, $zero
        jal     SfDescriptor
        li      $a3, 36
        ori     $a0, $s0, 0x0200
        li      $a1, 1
        jal     SfTransact
        li      $a2, 1
        # Procedure 1, tag 0xC1: 16 request bytes to the server's receive buffer, then the
        # 56-byte call at +0x380 asking for a 16-byte reply at +0xA00; one answer.
        li      $t1, 0x11
        sw      $t1, 0x400($s0)
        li      $t1, 0x22
        sw      $t1, 0x404($s0)
        li      $t1, 0x33
        sw      $t1, 0x408($s0)
        li      $t1, 0x44
        sw      $t1, 0x40C($s0)
        ori     $a0, $s0, 0x0380
        li      $a1, 56
        lui     $a2, 0x8000
        jal     SfHeader
        ori     $a2, $a2, 0xA
        li      $t1, 0xC1
        sw      $t1, 0x390($s0)
        sw      $zero, 0x394($s0)
        sw      $zero, 0x398($s0)
        sw      $zero, 0x39C($s0)
        li      $t1, 1
        sw      $t1, 0x3A0($s0)
        li      $t1, 16
        sw      $t1, 0x3A4($s0)
        ori     $t1, $s0, 0x0A00
        sw      $t1, 0x3A8($s0)
        li      $t1, 16
        sw      $t1, 0x3AC($s0)
        sw      $zero, 0x3B0($s0)
        lw      $t1, 0x10($s0)
        sw      $t1, 0x3B4($s0)
        ori     $a0, $s0, 0x0200
        ori     $a1, $s0, 0x0400
        lw      $a2, 0x14($s0)
        jal     SfDescriptor
        li      $a3, 16
        ori     $a0, $s0, 0x0210
        ori     $a1, $s0, 0x0380
        move    $a2, $zero
        jal     SfDescriptor
        li      $a3, 56
        ori     $a0, $s0, 0x0200
        li      $a1, 2
        jal     SfTransact
        li      $a2, 1
        jal     SfLog
        lw      $a0, 0xA00($s0)
        jal     SfLog
        lw      $a0, 0xA04($s0)
        jal     SfLog
        lw      $a0, 0xA08($s0)
        jal     SfLog
        lw      $a0, 0xA0C($s0)
        # Procedure 2, tag 0xC2, same request: the server's command and the end, two answers.
        # Where the link answers for a server nobody runs, procedure 1's reply is zeros and only
        # the end comes.
        li      $t1, 0xC2
        sw      $t1, 0x390($s0)
        li      $t1, 2
        sw      $t1, 0x3A0($s0)
        lw      $t1, 0xA00($s0)
        sltu    $a2, $zero, $t1
        ori     $a0, $s0, 0x0200
        li      $a1, 2
        jal     SfTransact
        addiu   $a2, $a2, 1
        jal     SfLog
        lw      $a0, 0xA00($s0)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END SfDemo
