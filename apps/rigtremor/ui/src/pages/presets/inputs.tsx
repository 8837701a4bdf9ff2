// The inputs of the preset pages: text fields with a clear icon, the search field, the tag field and
// the message card.
import { useState } from "react";
import { CloseCross } from "../../components/kit";
import { ClearIcon, SearchIcon, StarIcon } from "./presetIcons";
import { TAG_LIMIT, TEXT_LIMIT, tagKey, MESSAGES, type MessageKey } from "./presetLogic";

export function CustomInput(props: { placeholder: string; value: string; onChange: (value: string) => void }) {
  return (
    <div className="custom-input">
      <input type="text" placeholder={props.placeholder} aria-label={props.placeholder} maxLength={TEXT_LIMIT}
        value={props.value} onChange={(event) => props.onChange(event.target.value)} />
      {props.value !== "" && (
        <button type="button" className="input-icon" aria-label={`Clear ${props.placeholder}`} onClick={() => props.onChange("")}>
          <ClearIcon />
        </button>
      )}
    </div>
  );
}

export function SearchInputField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <div className="custom-input search-input">
      <SearchIcon />
      <input type="text" placeholder="Search" aria-label="Search" value={value} onChange={(event) => onChange(event.target.value)} />
      <button type="button" className="input-icon" aria-label="Clear search" onClick={() => onChange("")}>
        <ClearIcon />
      </button>
    </div>
  );
}

export function SwitchFavouriteIcon({ on, onToggle }: { on: boolean; onToggle: () => void }) {
  return (
    <button type="button" className={`icon-button ${on ? "highlighted" : ""}`} aria-label="Favourites only"
      aria-pressed={on} onClick={onToggle}>
      <StarIcon filled={on} />
    </button>
  );
}

export function TagInput({ tags, onChange }: { tags: string[]; onChange: (tags: string[]) => void }) {
  const [text, setText] = useState("");
  const full = tags.length >= TAG_LIMIT;
  return (
    <div className="tag-input">
      <div className="custom-input">
        <input type="text" placeholder="Tag" aria-label="Tag" maxLength={TEXT_LIMIT} disabled={full} value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            const outcome = tagKey(event.key, text, tags);
            if (!outcome.prevent) return;
            event.preventDefault();
            setText(outcome.text);
            if (outcome.tags !== tags) onChange(outcome.tags);
          }} />
        {tags.length > 0 && (
          <button type="button" className="input-icon" aria-label="Clear tags" onClick={() => {
            setText("");
            onChange([]);
          }}>
            <ClearIcon />
          </button>
        )}
      </div>
      <ul className="tag-chips" aria-label="Tags">
        {tags.map((tag, index) => (
          <li key={`${index}-${tag}`} className="tag-chip">
            {tag}
            <button type="button" className="chip-remove" aria-label={`Remove tag ${tag}`}
              onClick={() => onChange(tags.filter((_, i) => i !== index))}>
              <ClearIcon />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

// A red card without buttons beside the field it concerns.
export function MessagePopup({ message, onClose }: { message: MessageKey; onClose: () => void }) {
  const { title, text } = MESSAGES[message];
  return (
    <article className="red-card fade-in message-popup" role="alert" data-message={message}>
      <h3 className="notice-title">{title}</h3>
      <p className="notice-text">{text}</p>
      <CloseCross onClick={onClose} />
    </article>
  );
}
