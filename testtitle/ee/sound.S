# Sound range: the native sound driver (server 0x1010) driven as a game drives it. SoDemo takes
# the driver's command buffer from its initialisation and an IOP heap block, stages the bank
# header, the ADPCM sample and the song in the block over SIF DMA, uploads the sample to sound
# RAM, registers the bank, plays a note on port 1 through the MIDI upload and reads the status
# block while it sounds and once it is freed, then plays the song once on player 0 and polls it
# until it ends. Every reply and status word it checks goes to the log at 0x001F8100 (count at
# 0x001F8000) through SoLog. The calls go through the SIF range's SfTransact (its handler and
# semaphore); the SIF range's log is put back after each call.
# The translations in testtitle/sound_functions.cpp use the same addresses (0x00178000 + offset).
#
# Data at 0x001F8000: +0x0C the SIF log's length, +0x10 the call's procedure, +0x14 its request,
# +0x18 the request's size, +0x20 the command buffer, +0x24 the heap block, +0x200 transfer list,
# +0x240 staging descriptor, +0x300 bind, +0x380 call, +0x400 reply, +0x500 request.
# In the heap block: +0 the bank header, +0x400 the sample, +0x800 the song.

#include "title.inc"

        .set    ANY, 0xFFFFFFFF
        .set    SOUND_RAM, 0x6000

        CODE_SECTION sound

# A call of the driver: procedure \procedure with \size request bytes from +0x500 (s0 = data).
        .macro  DRIVER procedure, size
        li      $a0, 0x1010
        li      $a1, \procedure
        ori     $a2, $s0, 0x0500
        jal     SoCall
        li      $a3, \size
        .endm

# Appends a0 to the log.
FUNCTION SoLog, 0x000
        lui     $t0, 0x001F
        ori     $t0, $t0, 0x8000
        lw      $t1, 0($t0)
        sll     $t2, $t1, 2
        addu    $t2, $t2, $t0
        sw      $a0, 0x100($t2)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0($t0)
END SoLog

# Binds server a0, then calls its procedure a1 with a3 request bytes from a2, the reply (160 bytes
# at most) at +0x400; v0 = the reply's first word.
FUNCTION SoCall, 0x040
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        lui     $s1, 0x001F
        ori     $s1, $s1, 0x8000
        lui     $s0, 0x001C
        lw      $t1, 0($s0)
        sw      $t1, 0x0C($s1)
        sw      $a1, 0x10($s1)
        sw      $a2, 0x14($s1)
        sw      $a3, 0x18($s1)
        # The bind, 36 bytes at +0x300.
        li      $t1, 36
        sw      $t1, 0x300($s1)
        sw      $zero, 0x304($s1)
        lui     $t1, 0x8000
        ori     $t1, $t1, 9
        sw      $t1, 0x308($s1)
        sw      $zero, 0x30C($s1)
        sw      $zero, 0x310($s1)
        sw      $zero, 0x314($s1)
        sw      $zero, 0x318($s1)
        sw      $zero, 0x31C($s1)
        sw      $a0, 0x320($s1)
        ori     $t1, $s1, 0x0300
        sw      $t1, 0x200($s1)
        sw      $zero, 0x204($s1)
        li      $t1, 36
        sw      $t1, 0x208($s1)
        sw      $zero, 0x20C($s1)
        ori     $a0, $s1, 0x0200
        li      $a1, 1
        jal     SfTransact
        li      $a2, 1
        # The call, 56 bytes at +0x380.
        li      $t1, 56
        sw      $t1, 0x380($s1)
        sw      $zero, 0x384($s1)
        lui     $t1, 0x8000
        ori     $t1, $t1, 0xA
        sw      $t1, 0x388($s1)
        sw      $zero, 0x38C($s1)
        sw      $zero, 0x390($s1)
        sw      $zero, 0x394($s1)
        sw      $zero, 0x398($s1)
        sw      $zero, 0x39C($s1)
        lw      $t1, 0x10($s1)
        sw      $t1, 0x3A0($s1)
        lw      $t1, 0x18($s1)
        sw      $t1, 0x3A4($s1)
        ori     $t1, $s1, 0x0400
        sw      $t1, 0x3A8($s1)
        li      $t1, 160
        sw      $t1, 0x3AC($s1)
        sw      $zero, 0x3B0($s1)
        lw      $t1, 0x10($s0)
        sw      $t1, 0x3B4($s1)
        # The request to the server's receive buffer, then the call.
        lw      $t1, 0x14($s1)
        sw      $t1, 0x200($s1)
        lw      $t1, 0x14($s0)
        sw      $t1, 0x204($s1)
        lw      $t1, 0x18($s1)
        sw      $t1, 0x208($s1)
        sw      $zero, 0x20C($s1)
        ori     $t1, $s1, 0x0380
        sw      $t1, 0x210($s1)
        sw      $zero, 0x214($s1)
        li      $t1, 56
        sw      $t1, 0x218($s1)
        sw      $zero, 0x21C($s1)
        ori     $a0, $s1, 0x0200
        li      $a1, 2
        jal     SfTransact
        li      $a2, 1
        lw      $t1, 0x0C($s1)
        sw      $t1, 0($s0)
        lw      $v0, 0x400($s1)
        ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END SoCall

# SIF DMA of a2 bytes from a0 to IOP address a1; the next call's packets come after it.
FUNCTION SoStage, 0x200
        lui     $t0, 0x001F
        ori     $t0, $t0, 0x8000
        sw      $a0, 0x240($t0)
        sw      $a1, 0x244($t0)
        sw      $a2, 0x248($t0)
        sw      $zero, 0x24C($t0)
        ori     $a0, $t0, 0x0240
        li      $a1, 1
        SYS     119
        jr      $ra
        nop
END SoStage

# The status block: the count of voices updated (+4) and the states of core 0's voices 0-3 (+8).
FUNCTION SoStatus, 0x240
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lui     $s0, 0x001F
        ori     $s0, $s0, 0x8000
        sw      $zero, 0x500($s0)
        DRIVER  0x81020, 4
        jal     SoLog
        lw      $a0, 0x404($s0)
        jal     SoLog
        lw      $a0, 0x408($s0)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END SoStatus

# The MIDI records at a0 (count, then the records; 16 bytes) to the command buffer and uploaded;
# a quarter of a second later, the status block.
FUNCTION SoNote, 0x2C0
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lui     $s0, 0x001F
        ori     $s0, $s0, 0x8000
        lw      $a1, 0x20($s0)
        jal     SoStage
        li      $a2, 16
        sw      $zero, 0x500($s0)
        DRIVER  0x1080, 4
        jal     SoLog
        move    $a0, $v0
        jal     StWaitBlanks
        li      $a0, 15
        jal     SoStatus
        nop
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END SoNote

# The demonstration.
FUNCTION SoDemo, 0x400
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        sd      $s2, 24($sp)
        lui     $s0, 0x001F
        ori     $s0, $s0, 0x8000
        sw      $zero, 0($s0)
        # The initialisation answers the command buffer's IOP address: where no driver answers,
        # nothing more.
        sw      $zero, 0x500($s0)
        DRIVER  0x10, 4
        sw      $v0, 0x20($s0)
        jal     SoLog
        sltu    $a0, $zero, $v0
        lw      $t0, 0x20($s0)
        beq     $t0, $zero, 9f
        nop
        # An IOP heap block (server 0x80000003, procedure 1).
        li      $t1, 0x1000
        sw      $t1, 0x500($s0)
        lui     $a0, 0x8000
        ori     $a0, $a0, 3
        li      $a1, 1
        ori     $a2, $s0, 0x0500
        jal     SoCall
        li      $a3, 4
        move    $s1, $v0
        jal     SoLog
        sltu    $a0, $zero, $v0
        beq     $s1, $zero, 9f
        nop
        # The bank header, the sample and the song into it.
        lui     $a0, %hi(SoBank)
        addiu   $a0, $a0, %lo(SoBank)
        move    $a1, $s1
        jal     SoStage
        li      $a2, 0x400
        lui     $a0, %hi(SoSample)
        addiu   $a0, $a0, %lo(SoSample)
        addiu   $a1, $s1, 0x400
        jal     SoStage
        li      $a2, 16
        lui     $a0, %hi(SoSong)
        addiu   $a0, $a0, %lo(SoSong)
        addiu   $a1, $s1, 0x800
        jal     SoStage
        li      $a2, 0x400
        # The sample to sound RAM, then the bank on port 1, slot 0.
        sw      $zero, 0x504($s0)
        addiu   $t1, $s1, 0x400
        sw      $t1, 0x508($s0)
        li      $t1, SOUND_RAM
        sw      $t1, 0x50C($s0)
        li      $t1, 16
        sw      $t1, 0x510($s0)
        DRIVER  0x1000, 20
        jal     SoLog
        move    $a0, $v0
        li      $t1, 1
        sw      $t1, 0x504($s0)
        li      $t1, SOUND_RAM
        sw      $t1, 0x508($s0)
        sw      $s1, 0x50C($s0)
        sw      $zero, 0x510($s0)
        DRIVER  0x1010, 20
        jal     SoLog
        move    $a0, $v0
        # The note, then its end.
        lui     $a0, %hi(SoNoteOn)
        jal     SoNote
        addiu   $a0, $a0, %lo(SoNoteOn)
        lui     $a0, %hi(SoNoteOff)
        jal     SoNote
        addiu   $a0, $a0, %lo(SoNoteOff)
        # The song on player 0: its bank (stereo), the file, played once.
        sw      $zero, 0x504($s0)
        li      $t1, SOUND_RAM
        sw      $t1, 0x508($s0)
        sw      $s1, 0x50C($s0)
        sw      $zero, 0x510($s0)
        li      $t1, 1
        sw      $t1, 0x514($s0)
        DRIVER  0x2070, 24
        jal     SoLog
        move    $a0, $v0
        addiu   $t1, $s1, 0x800
        sw      $t1, 0x508($s0)
        DRIVER  0x2000, 12
        jal     SoLog
        move    $a0, $v0
        li      $t1, 1
        sw      $t1, 0x508($s0)
        DRIVER  0x2030, 12
        jal     SoLog
        move    $a0, $v0
        DRIVER  0x2010, 8
        jal     SoLog
        move    $a0, $v0
        # Polled three blanks apart until it ends, 200 times at most.
        li      $s2, 200
1:      jal     StWaitBlanks
        li      $a0, 3
        DRIVER  0x2010, 8
        beq     $v0, $zero, 2f
        addiu   $s2, $s2, -1
        bgtz    $s2, 1b
        nop
2:      jal     SoLog
        move    $a0, $v0
        jal     SoStatus
        nop
9:      ld      $s2, 24($sp)
        ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END SoDemo

# The expected logs, 0x80 bytes apart: the driver's answers, and where no driver answers.
DATA SoLogs, 0xC00
        .word   17
        .word   1, 1, 0, 0
        .word   0, 1, 0xA1, 0, 0, 0x81
        .word   0, 0, 0, 1, 0, 0, ANY
        .balign 0x80
        .word   1
        .word   0
END SoLogs

# The bank header and the sample (written with the test tree's bank builder), the MIDI records
# and the song (written by mido), made at build time.
DATA SoBank, 0x1000
        .incbin "title_bank.bin"
        .org    0x1400
END SoBank

DATA SoSample, 0x1400
        .incbin "title_sample.adpcm"
        .org    0x1410
END SoSample

# Program 0, then note 57 at velocity 100, on port 1.
DATA SoNoteOn, 0x1440
        .word   8
        .byte   0xFF, 1, 5, 0xC0, 0, 0x90, 57, 100
        .org    0x1450
END SoNoteOn

DATA SoNoteOff, 0x1460
        .word   6
        .byte   0xFF, 1, 3, 0x90, 57, 0
        .org    0x1470
END SoNoteOff

DATA SoSong, 0x1800
        .incbin "title_song.seq"
        .org    0x1C00
END SoSong

        BSS_SECTION sound
        .space  0x600
