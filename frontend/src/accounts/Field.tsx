import { useId, type InputHTMLAttributes, type ReactNode } from "react";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  value: string;
  onValue: (value: string) => void;
  secret?: boolean;
}

/** A labelled input with its hint, or its error in the hint's place. */
export function TextField({ label, hint, error, value, onValue, secret = false, ...rest }: TextFieldProps) {
  const id = useId();
  const hintId = useId();
  const described = error != null || hint != null ? hintId : undefined;
  return (
    <div className="field">
      <label className="field__label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        type={secret ? "password" : "text"}
        value={value}
        onChange={(e) => onValue(e.target.value)}
        aria-describedby={described}
        aria-invalid={error != null ? true : undefined}
        spellCheck={secret ? false : rest.spellCheck}
        autoComplete={secret ? "off" : rest.autoComplete}
        {...rest}
      />
      {error != null ? (
        <p id={hintId} className="field__error" role="alert">
          {error}
        </p>
      ) : (
        hint != null && (
          <p id={hintId} className="field__hint">
            {hint}
          </p>
        )
      )}
    </div>
  );
}
