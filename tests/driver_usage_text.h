// SPDX-License-Identifier: GPL-2.0-or-later
// The usage text as each edition prints it, written out in full: every line
// padded with blanks to 77 columns, the long example lines left as they are.
#pragma once

namespace usagetext {

// Holds the banner's two ends and the complete usage screen of each edition, as the expected side
// of comparisons with the program's output. The banner is matched only at its start and its end,
// so the text between them is left open. The usage screens are compared whole, from the character
// after the banner's newline to the end of the output, so one blank more or less fails a test. The
// in-process tests pick one screen when they are built, while the test of the binaries uses both
// in one run.
inline const char* const kBannerStart = "QULFLASH";
// Compared with the banner after its newline has been cut off, so it must end in the line's last
// visible character. A new version number in the banner has to be entered here as well.
inline const char* const kBannerEnd = "(Ver 1.80)";

// The adjacent literals join into one string, so each needs its own newline; without it two lines
// would run together. The first line is 77 blanks and not an empty line. Spelling counts too:
// "Defalut" is part of the expected output, and changing it here alone would break the comparison.
inline const char* const kUsageFull =
    "                                                                             \n"
    "Ex 1: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY [/F]][/Ax /B][/T] <file list>\n"
    "Ex 2: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY [/F]][/Mn][/T] <file list>  \n"
    "Ex 3: QULFLASH <Port> <R> [/C] [/M] <file list>                              \n"
    "Ex 4: QULFLASH <Port> <C>                                                    \n"
    "                                                                             \n"
    "      Port: 1 - Primary Master        2 - Primary Slave                      \n"
    "            3 - Secondary Master      4 - Secondary Slave                    \n"
    "         R: Read FLASH                                                       \n"
    "         W: Write FLASH                                                      \n"
    "         C: Only check FLASH & Unlock WINBOND(W29C040)                       \n"
    "        SR: Read  ICE28LF010 FLASH            SW: Write ICE28LF010 FLASH     \n"
    "       /Ax: x = Bank Number from 0 to 15.                     Default:  Bank0\n"
    "        /B: BIN file                                          Defalut:    HEX\n"
    "        /U: Auto Write Flash (for RZ5570 + PAGE WRITE Flash ROM only)        \n"
    "        /M: Read multi-bank data into one merged file                        \n"
    "       /Mn: Write n files to FLASH with the same file index                  \n"
    "        /T: Show FLASH Download Time in Write FLASH mode                     \n"
    "        /C: Check FLASH  & Unlock WINBOND(W29C040)                           \n"
    "        /O: Skip FLASH OPC Area, and OPC Area save to pwrcur.bin             \n"
    "        /F: OPC Area read from file pwrcur.bin                               \n"
    "       /ST: ST Micron Serial FLASH                                           \n"
    "      /SST: SST Serial Flash (Default Setting)                               \n"
    "     XXXXX: Start address of FLASH OPC Area(5-digit in HEX).  Default: 1F000h\n"
    "      YYYY: Length of FLASH OPC Area(4-digit in HEX).         Maximum:  8000h\n"
    ;
// Has 24 lines where the full screen has 25. The /F line is gone, the first two examples lack
// [/F], and the /O line says nothing of saving to pwrcur.bin. The other lines are the same in
// both, so a change to one of them has to be made twice.
inline const char* const kUsageBasic =
    "                                                                             \n"
    "Ex 1: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Ax /B][/T] <file list>\n"
    "Ex 2: QULFLASH <Port> <R|W|SR|SW> [/C][/O XXXXX YYYYY][/Mn][/T] <file list>  \n"
    "Ex 3: QULFLASH <Port> <R> [/C] [/M] <file list>                              \n"
    "Ex 4: QULFLASH <Port> <C>                                                    \n"
    "                                                                             \n"
    "      Port: 1 - Primary Master        2 - Primary Slave                      \n"
    "            3 - Secondary Master      4 - Secondary Slave                    \n"
    "         R: Read FLASH                                                       \n"
    "         W: Write FLASH                                                      \n"
    "         C: Only check FLASH & Unlock WINBOND(W29C040)                       \n"
    "        SR: Read  ICE28LF010 FLASH            SW: Write ICE28LF010 FLASH     \n"
    "       /Ax: x = Bank Number from 0 to 15.                     Default:  Bank0\n"
    "        /B: BIN file                                          Defalut:    HEX\n"
    "        /U: Auto Write Flash (for RZ5570 + PAGE WRITE Flash ROM only)        \n"
    "        /M: Read multi-bank data into one merged file                        \n"
    "       /Mn: Write n files to FLASH with the same file index                  \n"
    "        /T: Show FLASH Download Time in Write FLASH mode                     \n"
    "        /C: Check FLASH  & Unlock WINBOND(W29C040)                           \n"
    "        /O: Skip FLASH OPC Area                                              \n"
    "       /ST: ST Micron Serial FLASH                                           \n"
    "      /SST: SST Serial Flash (Default Setting)                               \n"
    "     XXXXX: Start address of FLASH OPC Area(5-digit in HEX).  Default: 1F000h\n"
    "      YYYY: Length of FLASH OPC Area(4-digit in HEX).         Maximum:  8000h\n"
    ;

}  // namespace usagetext
