# Writes the linker version script of a shared library or module: the functions of the kinds named
# become local, everything else stays exported. Objects stay exported, because the engine, the host
# and the module must share one copy of each (the loop's service keys, error categories, type
# information, static members of templates), which the dynamic linker picks for all of them. A
# function has no identity another library relies on: made local, it is called directly, with no
# symbol lookup at load time and no entry in the symbol table the loader reads.
#
#   cmake -DNM=<nm> -DKINDS=<TW|W> [-DKEEP=<name;...>] -DOUTPUT=<file.ver>
#         -P local_functions.cmake <object or archive>...
#
# KINDS: W for functions with vague linkage only (inline functions and template instances, which
# every user compiles for itself), TW for all functions (a module whose only way in is its entry
# point, named in KEEP). The inputs are what the library is linked from; names it does not
# contain are ignored.
# The inputs are the arguments after the script's name.
set(inputs)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(DEFINED first AND i GREATER_EQUAL first)
    list(APPEND inputs "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
  endif()
endforeach()

set(functions)
foreach(input IN LISTS inputs)
  execute_process(COMMAND "${NM}" --defined-only --extern-only --format=posix "${input}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not list ${input}")
  endif()
  # Each line is "name type value size" (or an archive member's name): T and W are functions,
  # with strong and with vague linkage.
  string(REGEX MATCHALL "[A-Za-z0-9_.$]+ [${KINDS}] " found "${listing}")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE " . $" "" name "${entry}")
    list(APPEND functions "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES functions)
if(KEEP)
  list(REMOVE_ITEM functions ${KEEP})
endif()
list(SORT functions)

set(text "/* Written by the build (cmake/local_functions.cmake). */\n{\n")
if(KEEP)
  string(APPEND text "  global:\n")
  foreach(name IN LISTS KEEP)
    string(APPEND text "    ${name};\n")
  endforeach()
endif()
string(APPEND text "  local:\n")
foreach(name IN LISTS functions)
  string(APPEND text "    \"${name}\";\n")
endforeach()
string(APPEND text "};\n")
# Unchanged contents keep the file's time, so the module is linked again only when it changes.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
