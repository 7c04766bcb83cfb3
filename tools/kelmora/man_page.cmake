# Writes the man page of the kelmora tool with help2man: the overview from
# `kelmora --help`, then one subsection per command from `kelmora COMMAND --help`,
# then where the tool looks for its layers, its environment, the permissions
# real drives need and the READMEs the packages ship.
#   cmake -DTOOL=<kelmora> -DHELP2MAN=<help2man> -DOUTPUT=<kelmora.1>
#         -DBINDIR=<absolute> -DLIBDIR=<absolute> -DPRIVATE_LIBDIR=<absolute>
#         -DDOCDIR=<absolute> -DLICENSE=<LICENSE> -P man_page.cmake
# The folders are those of the installed tool; the page names the layers'
# folders also relative to the tool's own, as the tool looks for them.

function(tool_help out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kelmora ${ARGN} --help failed (${status})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines of a text as a list. Semicolons and square brackets, which CMake's
# lists treat specially, are held as words until roff() puts them back.
function(text_lines out text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(restored out text)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A line of help text as roff text: backslashes and hyphens literal, and no
# line read as a request, nor by help2man as the start of a section ("[...]")
# or a pattern ("/.../").
function(roff out text)
  restored(text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'[/])" "\\1\\\\&\\2" text "${text}")
  # A quoted value ("48x/52x CAV") stays on one line.
  string(REGEX MATCHALL "\"[^\"\n]* [^\"\n]*\"" quoted "${text}")
  list(REMOVE_DUPLICATES quoted)
  foreach(value IN LISTS quoted)
    string(REPLACE " " "\\~" unbroken "${value}")
    string(REPLACE "${value}" "${unbroken}" text "${text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(leading_spaces out line)
  string(REGEX REPLACE "^ +" "" rest "${line}")
  string(LENGTH "${line}" all)
  string(LENGTH "${rest}" text)
  math(EXPR count "${all} - ${text}")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# The overview for help2man, whose option list takes a continuation line only
# at the column of the text it continues: each continuation line of a table
# entry ("  --record FILE  write ...") moves to the column of its entry's text.
function(aligned_for_help2man out text)
  text_lines(lines "${text}")
  set(result "")
  set(entry_indent -1)
  foreach(line IN LISTS lines)
    leading_spaces(indent "${line}")
    # An entry: a tag of words one blank apart, two blanks or more, its text.
    if(line MATCHES "^( +[^ ]+( [^ ]+)*)(  +)[^ ]")
      string(LENGTH "${CMAKE_MATCH_1}${CMAKE_MATCH_3}" text_column)
      set(entry_indent ${indent})
    elseif(entry_indent GREATER_EQUAL 0 AND indent GREATER entry_indent)
      string(STRIP "${line}" line)
      string(REPEAT " " ${text_column} margin)
      set(line "${margin}${line}")
    else()
      set(entry_indent -1)
    endif()
    string(APPEND result "${line}\n")
  endforeach()
  restored(result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The block being read ends: a synopsis closes, a table's last entry is written.
macro(close_block)
  if(mode STREQUAL "usage")
    string(APPEND roff ".YS\n")
  elseif(mode STREQUAL "table")
    string(APPEND roff ".TP\n${tag}\n${text}")
  endif()
  set(mode none)
endmacro()

# One command's help as roff: the usage forms as synopses, paragraphs filled,
# each table ("  TAG  TEXT" with continuation lines) as tagged paragraphs, an
# example as a literal line. Filled text fits the page to any width.
function(command_roff out help)
  text_lines(lines "${help}")
  set(roff "")
  set(mode none)
  foreach(line IN LISTS lines)
    leading_spaces(indent "${line}")
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "")
      close_block()
    elseif(line MATCHES "^Usage: " OR (mode STREQUAL "usage" AND stripped MATCHES "^kelmora "))
      close_block()
      string(REGEX REPLACE "^Usage: " "" form "${stripped}")
      # The command's words name the synopsis; its operands and options follow.
      string(REPLACE " " ";" words "${form}")
      set(name "")
      set(rest "")
      foreach(word IN LISTS words)
        if(rest STREQUAL "" AND word MATCHES "^[a-z][a-z-]*$")
          string(APPEND name " ${word}")
        else()
          string(APPEND rest " ${word}")
        endif()
      endforeach()
      string(STRIP "${name}" name)
      string(STRIP "${rest}" rest)
      roff(name "${name}")
      roff(rest "${rest}")
      string(APPEND roff ".SY \"${name}\"\n${rest}\n")
      set(mode usage)
    elseif(mode STREQUAL "usage" AND indent GREATER 0)
      roff(words "${stripped}")
      string(APPEND roff "${words}\n")
    elseif(indent GREATER 0)
      if(NOT mode STREQUAL "table")
        close_block()
        set(mode table)
        set(entry_indent ${indent})
        set(text_column -1)
        set(tag "")
        set(text "")
      endif()
      if(indent EQUAL entry_indent)
        if(NOT tag STREQUAL "")
          string(APPEND roff ".TP\n${tag}\n${text}")
        endif()
        if(stripped MATCHES "^([^ ]+( [^ ]+)*)(  +)([^ ].*)$")
          roff(tag "${CMAKE_MATCH_1}")
          roff(text "${CMAKE_MATCH_4}")
          set(text "${text}\n")
          if(text_column LESS 0)
            string(LENGTH "${CMAKE_MATCH_1}${CMAKE_MATCH_3}" text_column)
            math(EXPR text_column "${text_column} + ${indent}")
          endif()
        else()
          roff(tag "${stripped}")
          set(text "")
        endif()
      elseif(text_column GREATER 0 AND indent GREATER_EQUAL text_column)
        # A list of values under a word ("STEP: ...") starts a line of its own.
        if(stripped MATCHES "^[A-Z]+: " AND NOT text STREQUAL "")
          string(APPEND text ".br\n")
        endif()
        roff(words "${stripped}")
        string(APPEND text "${words}\n")
      else()
        roff(words "${stripped}")
        string(APPEND tag " ${words}")
      endif()
    elseif(stripped MATCHES "^Example: (.*)$")
      close_block()
      roff(example "${CMAKE_MATCH_1}")
      string(APPEND roff ".PP\nExample:\n.RS 4\n.EX\n${example}\n.EE\n.RE\n")
    else()
      if(NOT mode STREQUAL "paragraph")
        close_block()
        string(APPEND roff ".PP\n")
        set(mode paragraph)
      endif()
      roff(words "${stripped}")
      string(APPEND roff "${words}\n")
    endif()
  endforeach()
  close_block()
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

tool_help(overview)
string(REGEX MATCH "\nCommands:\n(  [^\n]+\n)+" commands "${overview}")
string(REGEX MATCHALL "\n  [a-z]+ " names "${commands}")
if(NOT names)
  message(FATAL_ERROR "no commands found in kelmora --help")
endif()

# help2man puts sections of its own after DESCRIPTION, then ENVIRONMENT,
# FILES, COPYRIGHT and SEE ALSO.
set(details "[COMMANDS IN DETAIL]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  tool_help(help ${name})
  command_roff(block "${help}")
  string(APPEND details ".SS ${name}\n${block}")
endforeach()

file(STRINGS ${LICENSE} copyright REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright "${copyright}")
file(RELATIVE_PATH tool_to_private "${BINDIR}" "${PRIVATE_LIBDIR}")
string(APPEND details "[ENVIRONMENT]
.TP
.B KELMORA_SGIO_NODE
With \\fBsg\\fR, the SG_IO layer opens a drive's /dev/sgN node instead of
/dev/srN. /dev/sgN bypasses the CD\\-ROM driver: no tray locking, and no
media checks of its own. A drive with only one of the two nodes is opened
through that one.
.TP
.B KELMORA_SGIO_OPEN_TIMEOUT
The seconds (default 10) that start\\-up waits for the drives' nodes to open
through the SG_IO layer. A drive that has not answered its open by then is
named among the drives found but not opened, and start\\-up goes on without it.
.TP
.B KELMORA_SGIO_ONLY
A node (/dev/sr1): the SG_IO layer opens that drive alone and leaves out
the others, their addresses kept. The tool sets it for \\fB\\-d\\fR with a node,
so that a command on one drive does not wait for every drive to open.
.TP
.B LD_LIBRARY_PATH
Folders the loader searches first for an ASPI layer, libfrogaspi.so or
libwnaspi32.so; for example ${PRIVATE_LIBDIR}/demo for the demo drives as
a layer of their own.
[FILES]
.TP
.B ${BINDIR}/kelmora
The tool. It finds the files below relative to the folder that holds it, and
only there: a kelmora copied to another folder finds none of them unless
they are copied along to the same relative places. (A kelmora in its build
folder finds them where the build put them.)
.TP
.B ${PRIVATE_LIBDIR}/
Looked for as ${tool_to_private}/ from the tool's folder: libfrogaspi.so,
the simulated ASPI layer, libkelmora_sim.so, the drive emulation, and
libkelmora_demo.so, the demo drives, all three for \\fB\\-\\-simulate\\fR;
record/frogaspi/libfrogaspi.so and record/wnaspi32/libwnaspi32.so, the
recording layers of \\fB\\-\\-record\\fR; demo/libfrogaspi.so, the demo drives
as an ASPI layer for other programs. The folder is off the loader's path, so
that no program takes the simulated layer for a real one.
.TP
.B ${LIBDIR}/libwnaspi32.so
The SG_IO layer, which reaches the machine's real drives. Without
\\fB\\-\\-simulate\\fR the tool uses the ASPI layer the loader finds,
libfrogaspi.so or else libwnaspi32.so; where it finds neither, the library
loads this one, its own, from its own folder.
.TP
.B ${DOCDIR}/README.md
Every command, its output and JSON shapes, the exit codes, the scans and
their verdicts, and the demo drives.
.TP
.B ${DOCDIR}/README.project.md
The library, drive transcripts (\\fB\\-\\-record\\fR, \\fB\\-\\-replay\\fR),
and real drives on Linux.
[PERMISSIONS]
Real drives need read and write permission on their nodes, /dev/srN (or
/dev/sgN, see
.BR KELMORA_SGIO_NODE ):
root, or a member of the group that owns the node, usually
.B cdrom
(\\fBadduser\\fR \\fIUSER\\fR \\fBcdrom\\fR, then log in again).
The kernel lets other users send only its list of standard commands (reads,
INQUIRY, TEST UNIT READY, GET CONFIGURATION, MODE SENSE, READ DVD STRUCTURE
and others); every vendor command, which the book type, the Plextor and BenQ
options and the quality scans use, needs root or the capability
CAP_SYS_RAWIO. \\fB\\-\\-simulate\\fR and \\fB\\-\\-replay\\fR need no
permission.
[COPYRIGHT]
Copyright ${copyright}.
The MIT licence, under which kelmora is distributed, is in ${DOCDIR}/copyright.
[SEE ALSO]
The READMEs in ${DOCDIR}: README.md of the tool, README.project.md of the
library and the project.
")

# The first line of --version; the library's version word stays out of the page.
execute_process(COMMAND ${TOOL} --version OUTPUT_VARIABLE version)
string(REGEX MATCH "^[^\n]+" version "${version}")

# help2man runs a program for the overview: one named kelmora that prints
# the aligned text.
get_filename_component(work ${OUTPUT} DIRECTORY)
set(work ${work}/man_page)
file(MAKE_DIRECTORY ${work})
aligned_for_help2man(aligned "${overview}")
file(WRITE ${work}/overview.txt "${aligned}")
file(WRITE ${work}/kelmora "#!/bin/sh\nexec cat '${work}/overview.txt'\n")
file(CHMOD ${work}/kelmora PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(include_file ${OUTPUT}.include)
file(WRITE ${include_file} "${details}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
          "--name=reads and changes the settings of CD and DVD drives"
          "--version-string=${version}" --include=${include_file} --output=${OUTPUT} ${work}/kelmora
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status})")
endif()

# Neither hyphenated nor justified: the page is full of option names, file
# names and commands to type.
file(READ ${OUTPUT} page)
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nr HY 0\n.hy 0\n.ad l\n" page "${page}")
file(WRITE ${OUTPUT} "${page}")
