SELECT '''x';DROP''', r"\";", b'''
;''', rb'\'', "a\"b", @param, @@session.x