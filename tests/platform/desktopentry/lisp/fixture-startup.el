;;; fixture-startup.el --- shipped compressed, as Debian ships Lisp sources

(defvar fixture-init-file "~/.fixture-emacs"
  "The init file, \"~/.fixture-prose\" in a documentation string being none.")

(defun fixture-init-directory (user-name)
  "The init directory of USER-NAME."
  (concat "~" user-name (if (eq system-type 'ms-dos) "/_fixture.d/" "/.fixture-emacs.d/")))

(defun fixture-add-subdirs (dir)
  "Folders of DIR without a marker file."
  (file-exists-p (expand-file-name ".fixture-nosearch" dir)))
