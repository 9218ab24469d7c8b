# cmake -DINPUT=<file.cl> -DOUTPUT=<file.cpp> -DNAME=<symbol> -P EmbedKernel.cmake
# Writes the OpenCL C text of INPUT as the char array NAME in namespace
# corvex. Lines of the form #include "part.cl" are replaced by that file of
# the same folder (nested parts too), so the program carries one text.
get_filename_component(dir ${INPUT} DIRECTORY)
file(READ ${INPUT} text)

set(rounds 0)
while(rounds LESS 64)
  string(REGEX MATCH "#include \"([A-Za-z0-9_]+\\.cl)\"" found "${text}")
  if(NOT found)
    break()
  endif()
  file(READ ${dir}/${CMAKE_MATCH_1} part)
  string(REPLACE "${found}" "${part}" text "${text}")
  math(EXPR rounds "${rounds} + 1")
endwhile()

file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}\nnamespace corvex {\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"CLSRC(${text})CLSRC\";\n} // namespace corvex\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
