# Writes the man page of the kelmora tool with help2man: the overview from
# `kelmora --help`, then one subsection per command from `kelmora COMMAND --help`.
#   cmake -DTOOL=<kelmora> -DHELP2MAN=<help2man> -DOUTPUT=<kelmora.1> -P man_page.cmake

function(tool_help out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kelmora ${ARGN} --help failed (${status})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The help text as it stands, in a no-fill block that roff prints verbatim.
function(verbatim out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

tool_help(overview)
string(REGEX MATCH "\nCommands:\n(  [^\n]+\n)+" commands "${overview}")
string(REGEX MATCHALL "\n  [a-z]+ " names "${commands}")
if(NOT names)
  message(FATAL_ERROR "no commands found in kelmora --help")
endif()

set(details "[COMMANDS IN DETAIL]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  tool_help(help ${name})
  verbatim(block "${help}")
  string(APPEND details ".SS ${name}\n${block}")
endforeach()
string(APPEND details "[SEE ALSO]\nThe README.md files of the kelmora sources: the JSON shapes of list and info,\nand the simulated drives behind --simulate.\n")

# The first line of --version; the library's version word stays out of the page.
execute_process(COMMAND ${TOOL} --version OUTPUT_VARIABLE version)
string(REGEX MATCH "^[^\n]+" version "${version}")

set(include_file ${OUTPUT}.include)
file(WRITE ${include_file} "${details}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
          "--name=reads and changes the settings of CD and DVD drives"
          "--version-string=${version}" --include=${include_file} --output=${OUTPUT} ${TOOL}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status})")
endif()
