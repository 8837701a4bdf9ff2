# The link of the game finder's walk test under Wine: FOLDER/desktop/link is a symbolic link to
# FOLDER/elsewhere, which holds a game folder with its executable.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/desktop "${FOLDER}/elsewhere/Le Mans Ultimate")
file(TOUCH "${FOLDER}/elsewhere/Le Mans Ultimate/LMU.exe")
file(CREATE_LINK ${FOLDER}/elsewhere ${FOLDER}/desktop/link SYMBOLIC)
