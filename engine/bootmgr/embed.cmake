# Writes the assembled loader and boot program as the byte arrays the engine
# installs. Run by the build: cmake -DSECTOR=... -DPROGRAM=... -DOUT=... -P embed.cmake
foreach(input SECTOR PROGRAM)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "embed.cmake: ${${input}} is missing")
  endif()
endforeach()

function(bytes_of path size var)
  file(SIZE "${path}" actual)
  if(NOT actual EQUAL size)
    message(FATAL_ERROR "embed.cmake: ${path} has ${actual} bytes, not ${size}")
  endif()
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # 16 bytes a line
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

bytes_of("${SECTOR}" 512 sector)
bytes_of("${PROGRAM}" 9841 program)
file(WRITE "${OUT}.tmp"
"// Generated from engine/bootmgr/*.asm by the build; do not edit.
#include \"engine/bootmgr/bootmanager.h\"

const uint8_t g_BmBootSector[BM_SECTOR_SIZE] = {
    ${sector}
};

const uint8_t g_BmProgram[BM_PROGRAM_SIZE] = {
    ${program}
};
")
file(RENAME "${OUT}.tmp" "${OUT}")
