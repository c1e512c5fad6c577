/* block */ a. % line
/* nested /* not */ b.
c. /* unterminated
