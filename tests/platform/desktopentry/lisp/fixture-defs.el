;;; fixture-defs.el --- loaded as source by its full name

(defun fixture-compiled-p (file)
  "Whether FILE in the home is compiled."
  (let ((home (expand-file-name "~")))
    (and (string-prefix-p home file) (string-suffix-p ".elc" file))))
