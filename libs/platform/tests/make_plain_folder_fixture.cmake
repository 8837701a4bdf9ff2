# The entries of the plain-folder test under Wine: FOLDER/folder, FOLDER/file, and FOLDER/link, a
# symbolic link to FOLDER/folder.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/folder)
file(TOUCH ${FOLDER}/file)
file(CREATE_LINK ${FOLDER}/folder ${FOLDER}/link SYMBOLIC)
